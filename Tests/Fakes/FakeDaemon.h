#pragma once

#include <filesystem>
#include <string>

#include "Platform/Core/UnixSocket.h"

namespace pelk::fakes {

// A stand-in for the sync daemon, as the desktop client meets it: in its folder (~/Pelk) it
// keeps its process id in ".mpd.pid" (decimal, line feed) while it runs and answers one JSON-RPC
// 2.0 request line per connection on the Unix socket ".mpd.sock" with one reply line. It knows
// one method, "mpd.status", whose result is the JSON in ".fake-mpd-status.json" of the folder,
// read at each request ({"uptime":0,"projects":[]} when there is no such file); any other
// method gets a JSON-RPC error object. SIGTERM or SIGINT removes the pid file and the socket and
// ends run() with 0.
//
// It writes one line to standard output when it listens ("listening on PATH"), one per request
// ("request METHOD -> result" or "... -> error CODE") and one when it stops, each flushed at once.
//
// Time-outs: a client gets 2 seconds to send its request line and to take the reply, so one stuck
// client cannot keep the daemon from others for longer. Single-threaded; run() blocks SIGTERM and
// SIGINT in the calling thread and takes them through a signalfd.
class FakeDaemon {
 public:
  explicit FakeDaemon(std::filesystem::path folder);

  // Serves until SIGTERM or SIGINT; returns the exit status (0 then, 1 when it cannot start).
  int run();

  struct Answer {
    std::string reply;    // one JSON line, line feed included
    std::string summary;  // "METHOD -> result" or "METHOD -> error CODE", for the request's log line
  };
  // The answer to one request line, with `fixture` as the status file.
  static Answer answer(const std::string& request, const std::filesystem::path& fixture);

 private:
  void serveOne(core::UnixSocket& listener) const;
  void removeFiles() const;

  std::filesystem::path folder_;
  std::filesystem::path socketPath_;
  std::filesystem::path pidPath_;
  std::filesystem::path fixturePath_;
};

}  // namespace pelk::fakes
