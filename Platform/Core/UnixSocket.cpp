/*
 * Wraps the Unix-domain stream socket system calls so that each failure throws std::system_error
 * carrying errno and the name of the failing step. stream and listen create sockets, accept
 * produces connected ones, and send and receive each make one call, retrying only when EINTR
 * interrupts it. The descriptor is owned by a FileDescriptor, so it closes when the UnixSocket
 * goes.
 */
#include "Platform/Core/UnixSocket.h"

#include <sys/time.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace pelk::core {

namespace {

// generic_category keeps the POSIX number as code(), so callers can compare it with std::errc
// values.
[[noreturn]] void fail(int error, const char* step) {
  throw std::system_error(error, std::generic_category(), step);
}

// Splits a duration into whole seconds and the remaining microseconds, as timeval needs: 1,500,000
// µs gives tv_sec 1 and tv_usec 500000.
timeval toTimeval(std::chrono::microseconds duration) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
  timeval value{};
  value.tv_sec = static_cast<time_t>(seconds.count());
  value.tv_usec = static_cast<suseconds_t>((duration - seconds).count());
  return value;
}

}  // namespace

UnixSocket UnixSocket::stream() {
  // SOCK_CLOEXEC is set at creation, so no exec in another thread can inherit the descriptor
  // between socket and a later fcntl.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) fail(errno, "socket");
  return UnixSocket(FileDescriptor(fd));
}

UnixSocket UnixSocket::listen(const std::string& path, int backlog) {
  UnixSocket socket = stream();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path is copied with its terminating NUL, so a path exactly as long as sun_path is refused
  // too; checking first keeps the memcpy inside the array.
  if (path.size() + 1 > sizeof address.sun_path) fail(ENAMETOOLONG, "bind");
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  // The whole structure's size is passed, so the zeroed bytes after the NUL are part of the
  // address.
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) fail(errno, "bind");
  if (::listen(socket.get(), backlog) != 0) fail(errno, "listen");
  return socket;
}

void UnixSocket::setTimeouts(std::chrono::microseconds receive, std::chrono::microseconds send) noexcept {
  const timeval receiveTimeout = toTimeval(receive);
  const timeval sendTimeout = toTimeval(send);
  (void)::setsockopt(get(), SOL_SOCKET, SO_RCVTIMEO, &receiveTimeout, sizeof receiveTimeout);
  (void)::setsockopt(get(), SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);
}

void UnixSocket::connect(const sockaddr_un& address) {
  for (;;) {
    if (::connect(get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return;
    if (errno != EINTR) fail(errno, "connect");
  }
}

UnixSocket UnixSocket::accept() {
  for (;;) {
    // Accepted sockets get SOCK_CLOEXEC atomically as well; the peer address is not asked for.
    const int fd = ::accept4(get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) return UnixSocket(FileDescriptor(fd));
    // A client that gave up between its connect and our accept is no reason to stop listening.
    if (errno != EINTR && errno != ECONNABORTED) fail(errno, "accept");
  }
}

std::size_t UnixSocket::send(int socket, const char* bytes, std::size_t length) {
  for (;;) {
    // MSG_NOSIGNAL turns a write to a closed peer into EPIPE rather than SIGPIPE.
    const ssize_t sent = ::send(socket, bytes, length, MSG_NOSIGNAL);
    if (sent >= 0) return static_cast<std::size_t>(sent);
    if (errno != EINTR) fail(errno, "send");
  }
}

std::size_t UnixSocket::receive(int socket, char* buffer, std::size_t length) {
  for (;;) {
    const ssize_t received = ::recv(socket, buffer, length, 0);
    if (received >= 0) return static_cast<std::size_t>(received);
    if (errno != EINTR) fail(errno, "receive");
  }
}

void UnixSocket::shutdownSending() noexcept { (void)::shutdown(get(), SHUT_WR); }

}  // namespace pelk::core
