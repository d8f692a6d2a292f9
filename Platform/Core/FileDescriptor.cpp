/*
 * Owns one POSIX file descriptor: moving hands the number over and leaves -1 behind, and reset()
 * closes it. open, writeAll, readAll and sync retry calls cut short by a signal (EINTR) and turn
 * any other failure into std::system_error naming the operation and the path or name given.
 */
#include "Platform/Core/FileDescriptor.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace pelk::core {

namespace {

[[noreturn]] void fail(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}

}  // namespace

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  // Without this check, a self-move would close the descriptor in reset() and then take back -1.
  if (this != &other) {
    reset();
    fd_ = other.release();
  }
  return *this;
}

FileDescriptor FileDescriptor::open(const std::filesystem::path& path, int flags, mode_t mode) {
  for (;;) {
    const int fd = ::open(path.c_str(), flags, mode);
    if (fd >= 0) return FileDescriptor(fd);
    if (errno != EINTR) fail(errno, "open " + path.string());
  }
}

int FileDescriptor::release() noexcept { return std::exchange(fd_, -1); }

void FileDescriptor::reset() noexcept {
  // release() sets fd_ to -1 before the close, so the object never keeps a closed number.
  if (fd_ >= 0) ::close(release());
}

void FileDescriptor::writeAll(std::string_view data, const std::string& name) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail(errno, "write " + name);
    // A write that takes nothing would never finish: report it rather than spin.
    if (n == 0) fail(EIO, "write " + name);
    // Handles short writes: writing 10 bytes with n = 4 leaves 6 for the next turn.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string FileDescriptor::readAll(const std::string& name) {
  std::string text;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail(errno, "read " + name);
    // A read of 0 bytes is end of file; an empty file returns an empty string.
    if (n == 0) return text;
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

struct stat FileDescriptor::status(const std::string& name) const {
  struct stat info {};
  if (::fstat(fd_, &info) != 0) fail(errno, "examine " + name);
  return info;
}

void FileDescriptor::sync(const std::string& name) {
  for (;;) {
    if (::fsync(fd_) == 0) return;
    if (errno != EINTR) fail(errno, "flush " + name);
  }
}

void FileDescriptor::close(const std::string& name) {
  // fd_ is already -1 here, and an EINTR from close is not reported.
  if (::close(release()) != 0 && errno != EINTR) fail(errno, "close " + name);
}

}  // namespace pelk::core
