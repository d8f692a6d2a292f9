#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <cstddef>
#include <string>

#include "Platform/Core/FileDescriptor.h"

namespace pelk::core {

// A Unix-domain stream socket (AF_UNIX, SOCK_STREAM), owned: closed when it goes, on every path.
// The members wrap the system calls a one-request-per-connection protocol needs, retry what EINTR
// interrupts, and throw std::system_error whose code() is the POSIX error number, so a caller can
// tell "nobody listens" (ECONNREFUSED, ENOENT) from a time-out (EAGAIN) without reading errno.
//
// Sending never raises SIGPIPE: a send to a peer that has closed fails with EPIPE instead of
// ending the process (MSG_NOSIGNAL on every send).
//
// Time-outs: none unless setTimeouts is called; then each receive and each send (and a connect
// that waits for room in a full backlog) fails with EAGAIN after its time-out.
//
// Thread-safety: one owner per socket; a UnixSocket is used by one thread at a time. The static
// members touch only the descriptor they are given.
class UnixSocket {
 public:
  UnixSocket() noexcept = default;
  explicit UnixSocket(FileDescriptor fd) noexcept : fd_(std::move(fd)) {}

  // socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0).
  static UnixSocket stream();

  // A listening socket bound to `path`. A file already at `path` is an error (EADDRINUSE): the
  // caller decides whether a stale socket may be removed.
  static UnixSocket listen(const std::string& path, int backlog = 16);

  int get() const noexcept { return fd_.get(); }
  bool isOpen() const noexcept { return fd_.isOpen(); }
  void close() noexcept { fd_.reset(); }

  // SO_RCVTIMEO, then SO_SNDTIMEO, at socket level. Their results are ignored: a socket that
  // refuses a time-out still works, only without the bound.
  void setTimeouts(std::chrono::microseconds receive, std::chrono::microseconds send) noexcept;

  // connect(2) with the whole address structure. An interrupted connect of a Unix-domain socket
  // leaves it unconnected (unlike TCP, nothing goes on in the background), so it is retried.
  void connect(const sockaddr_un& address);

  // The next connection; interrupted and aborted accepts are retried.
  UnixSocket accept();

  // One send(2) with MSG_NOSIGNAL of at most `length` bytes; returns how many went (0 is
  // possible and is not an error).
  static std::size_t send(int socket, const char* bytes, std::size_t length);
  std::size_t send(const char* bytes, std::size_t length) { return send(get(), bytes, length); }

  // One recv(2) of at most `length` bytes; 0 means the peer has closed its end.
  static std::size_t receive(int socket, char* buffer, std::size_t length);
  std::size_t receive(char* buffer, std::size_t length) { return receive(get(), buffer, length); }

  // shutdown(2) of our sending side: the peer reads the end of the stream.
  void shutdownSending() noexcept;

 private:
  FileDescriptor fd_;
};

}  // namespace pelk::core
