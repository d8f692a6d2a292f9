#pragma once

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Core/FileDescriptor.h"

namespace pelk::test {

// A stand-in for the daemon's status socket inside a test: listens on a Unix-domain stream socket
// and answers each connection's request line with the reply set last, then closes it. It records
// the request lines it read.
//
// Thread-safety: setReply and requests may be called from any thread; the server answers on a
// thread of its own, stopped and joined by the destructor (which also removes the socket file).
class StatusReplyServer {
 public:
  // Throws std::system_error when the socket cannot be made.
  explicit StatusReplyServer(std::filesystem::path socketPath);
  ~StatusReplyServer();
  StatusReplyServer(const StatusReplyServer&) = delete;
  StatusReplyServer& operator=(const StatusReplyServer&) = delete;

  // The bytes sent for each later request, a line feed included if the test wants one.
  void setReply(std::string reply);
  std::vector<std::string> requests() const;

 private:
  void serve();

  const std::filesystem::path socketPath_;
  core::FileDescriptor listener_;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::string reply_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace pelk::test
