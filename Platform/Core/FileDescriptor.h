#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace pelk::core {

// Owns one POSIX file descriptor and closes it when it goes: move-only, never copied. The
// members wrap the system calls that files need, retry what EINTR interrupts, and throw
// std::system_error whose text names the step and the file ("write <name>", "flush <name>"),
// so a caller can log what failed without wrapping each call.
//
// Closing: Linux releases the descriptor even when close() fails, EINTR included, so close is
// never retried (a retry could close a descriptor another thread has just been given). An
// interrupted close is not reported as a failure: the data was handed over before it, and what
// must be durable is made so with sync() first.
//
// Thread-safety: one owner per descriptor; a FileDescriptor is used by one thread at a time.
class FileDescriptor {
 public:
  FileDescriptor() noexcept = default;
  // Takes `fd` over; a negative value owns nothing (so a failed call's result can be adopted
  // and checked with isOpen()).
  explicit FileDescriptor(int fd) noexcept : fd_(fd < 0 ? -1 : fd) {}
  ~FileDescriptor() { reset(); }
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  // open(2), retried on EINTR; throws std::system_error "open <path>" (its code() is the errno).
  static FileDescriptor open(const std::filesystem::path& path, int flags, mode_t mode = 0);

  int get() const noexcept { return fd_; }
  bool isOpen() const noexcept { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int release() noexcept;
  // Closes now, ignoring the result (for paths that already failed).
  void reset() noexcept;

  // The steps; `name` is the file's name as the error text should show it.
  // Writes all of `data` (short writes continue); throws "write <name>".
  void writeAll(std::string_view data, const std::string& name);
  // Reads to the end; throws "read <name>".
  std::string readAll(const std::string& name);
  // fstat(2); throws "examine <name>".
  struct stat status(const std::string& name) const;
  // fsync(2); throws "flush <name>".
  void sync(const std::string& name);
  // Closes now and reports a failure as "close <name>" (some file systems, NFS among them,
  // report late write errors only here). The descriptor is released either way.
  void close(const std::string& name);

 private:
  int fd_ = -1;
};

}  // namespace pelk::core
