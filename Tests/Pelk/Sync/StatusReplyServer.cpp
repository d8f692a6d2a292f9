/*
 * Answers a status socket from a thread of its own. The constructor binds a Unix stream socket and
 * starts serve(). serve() takes connections one at a time, reads up to the first line feed,
 * records that line and sends the current reply. setReply and requests share reply_ and requests_
 * under mutex_. The destructor sets stopping_ and shuts the listener down to end the loop.
 */
#include "Tests/Pelk/Sync/StatusReplyServer.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace pelk::test {

namespace {
[[noreturn]] void fail(const char* step) { throw std::system_error(errno, std::generic_category(), step); }
}  // namespace

StatusReplyServer::StatusReplyServer(std::filesystem::path socketPath) : socketPath_(std::move(socketPath)) {
  std::filesystem::create_directories(socketPath_.parent_path());
  // Clears a socket file left from an earlier run, since bind fails on a path that already exists.
  std::filesystem::remove(socketPath_);
  listener_ = core::FileDescriptor(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener_.isOpen()) fail("socket");
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = socketPath_.string();
  // sun_path must also hold the terminating NUL, so the path has to be shorter than the array.
  if (path.size() >= sizeof(address.sun_path)) throw std::system_error(ENAMETOOLONG, std::generic_category(), "bind");
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  if (::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) fail("bind");
  if (::listen(listener_.get(), 8) != 0) fail("listen");
  thread_ = std::thread([this] { serve(); });
}

StatusReplyServer::~StatusReplyServer() {
  // Checked at the top of each pass, so a connection served while the destructor runs is the last
  // one.
  stopping_ = true;
  ::shutdown(listener_.get(), SHUT_RDWR);  // wakes the blocked accept
  thread_.join();
  std::error_code ignored;
  std::filesystem::remove(socketPath_, ignored);
}

void StatusReplyServer::setReply(std::string reply) {
  std::lock_guard lock(mutex_);
  reply_ = std::move(reply);
}

std::vector<std::string> StatusReplyServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void StatusReplyServer::serve() {
  while (!stopping_) {
    core::FileDescriptor connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!connection.isOpen()) {
      // Any accept error other than EINTR, including the one caused by the shutdown, ends the
      // thread.
      if (errno == EINTR) continue;
      return;
    }
    std::string request;
    char buffer[4096];
    while (request.find('\n') == std::string::npos) {
      const ssize_t got = ::recv(connection.get(), buffer, sizeof(buffer), 0);
      if (got <= 0) break;
      request.append(buffer, static_cast<std::size_t>(got));
    }
    std::string reply;
    {
      std::lock_guard lock(mutex_);
      // Keeps the text before the first line feed; a peer that closes without one, say after
      // "stat", is recorded whole.
      requests_.push_back(request.substr(0, request.find('\n')));
      // Copied under the lock so the send below runs without holding it.
      reply = reply_;
    }
    std::size_t sent = 0;
    while (sent < reply.size()) {
      // MSG_NOSIGNAL makes a closed peer an error return instead of SIGPIPE, and the loop then
      // gives up on this connection.
      const ssize_t put = ::send(connection.get(), reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
      if (put <= 0) break;
      sent += static_cast<std::size_t>(put);
    }
  }
}

}  // namespace pelk::test
