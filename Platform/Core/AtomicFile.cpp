#include "Platform/Core/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace pelk::core {
namespace fs = std::filesystem;
namespace {

[[noreturn]] void fail(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const noexcept { return fd_; }
  // close() reports late write errors on some file systems (NFS), so its result matters.
  int close() noexcept {
    const int result = ::close(fd_);
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

// Removes the temporary file unless the rename took it.
class TemporaryName {
 public:
  explicit TemporaryName(std::string path) : path_(std::move(path)) {}
  TemporaryName(const TemporaryName&) = delete;
  TemporaryName& operator=(const TemporaryName&) = delete;
  ~TemporaryName() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  const std::string& path() const noexcept { return path_; }
  void release() noexcept { path_.clear(); }

 private:
  std::string path_;
};

void writeAll(int fd, std::string_view contents, const std::string& name) {
  while (!contents.empty()) {
    const ssize_t n = ::write(fd, contents.data(), contents.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail(errno, "write " + name);
    contents.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

void AtomicFile::createFolders(const fs::path& folder) {
  fs::path current;
  for (const auto& part : folder) {
    current /= part;
    if (::mkdir(current.c_str(), 0700) == 0 || errno == EEXIST) continue;
    fail(errno, "create folder " + current.string());
  }
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) fail(errno, "create folder " + folder.string());
  if (!S_ISDIR(info.st_mode)) fail(ENOTDIR, "create folder " + folder.string());
}

void AtomicFile::write(const fs::path& file, std::string_view contents) {
  const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
  createFolders(folder);

  std::string pattern = (folder / ("." + file.filename().string() + ".XXXXXX")).string();
  // mkostemp creates the file with mode 0600.
  FileDescriptor fd(::mkostemp(pattern.data(), O_CLOEXEC));
  if (fd.get() < 0) fail(errno, "create a temporary file in " + folder.string());
  TemporaryName temporary(pattern);

  writeAll(fd.get(), contents, temporary.path());
  if (::fsync(fd.get()) != 0) fail(errno, "flush " + temporary.path());
  if (fd.close() != 0) fail(errno, "close " + temporary.path());
  if (::rename(temporary.path().c_str(), file.c_str()) != 0) fail(errno, "replace " + file.string());
  temporary.release();

  // Makes the rename itself durable; the new contents are already safe, so a failure here is
  // not worth reporting.
  FileDescriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.get() >= 0) ::fsync(directory.get());
}

}  // namespace pelk::core
