#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Core/FileDescriptor.h"
#include "Platform/Core/UnixSocket.h"

namespace pelk::test {

// A Unix-domain socket server on a thread of its own that plays a script on the first connection
// it accepts, to show a client each way a daemon can answer: in pieces, without closing, not at
// all, or by closing first. Everything it sends goes with MSG_NOSIGNAL, and a send the client
// refuses (it closed) ends the script quietly.
//
// Waits carry a hang guard of 20 seconds (not a timing check). Thread-safety: construct, call and
// destroy on the test thread; request() and connections() are meant for after finish().
class ScriptedSocketServer {
 public:
  struct Step {
    enum class Kind { readLine, send, awaitDrained, awaitGate, holdOpen, run };
    Kind kind;
    std::string bytes;
    std::function<void()> action;
  };
  // Reads the request up to and including its line feed (or the client's end).
  static Step readLine() { return {Step::Kind::readLine, {}}; }
  static Step send(std::string bytes) { return {Step::Kind::send, std::move(bytes)}; }
  // Waits until the client has read everything sent so far, so the next send reaches it apart.
  static Step awaitDrained() { return {Step::Kind::awaitDrained, {}}; }
  // Waits until the test calls openGate().
  static Step awaitGate() { return {Step::Kind::awaitGate, {}}; }
  // Calls `action` on the server's thread.
  static Step run(std::function<void()> action) { return {Step::Kind::run, {}, std::move(action)}; }
  // Keeps the connection open, reading, until the client closes its end.
  static Step holdOpen() { return {Step::Kind::holdOpen, {}}; }
  // The script ends by closing the connection.

  // Listens on `path` (which must not exist yet) and starts serving.
  ScriptedSocketServer(const std::filesystem::path& path, std::vector<Step> script);
  ~ScriptedSocketServer();
  ScriptedSocketServer(const ScriptedSocketServer&) = delete;
  ScriptedSocketServer& operator=(const ScriptedSocketServer&) = delete;

  void openGate();
  // Waits until the script has ended (or, with no client, until the server has stopped).
  void finish();

  const std::string& request() const noexcept { return request_; }
  int connections() const noexcept { return connections_; }

 private:
  void serve();
  void play(core::UnixSocket& client);

  std::filesystem::path path_;
  std::vector<Step> script_;
  core::UnixSocket listener_;
  core::FileDescriptor stopRead_;
  core::FileDescriptor stopWrite_;
  std::promise<void> gate_;
  std::future<void> gateOpen_ = gate_.get_future();
  bool gateOpened_ = false;
  std::string request_;
  int connections_ = 0;
  std::thread thread_;
};

}  // namespace pelk::test
