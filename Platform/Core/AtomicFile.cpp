/*
 * Replaces a file atomically: the contents go to a hidden temporary file beside the target, which
 * is synced, closed and renamed over it, and then the folder itself is synced. A scope guard
 * unlinks the temporary name on any failure before the rename, so errors leave only the old file.
 */
#include "Platform/Core/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "Platform/Core/FileDescriptor.h"

namespace pelk::core {
namespace fs = std::filesystem;
namespace {

[[noreturn]] void fail(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}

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

}  // namespace

void AtomicFile::createFolders(const fs::path& folder) {
  fs::path current;
  for (const auto& part : folder) {
    current /= part;
    // Each prefix is made in turn and an existing entry is skipped, so only the final stat checks
    // that the whole path is a directory.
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

  // The leading dot hides the temporary name; for example, data.json gets .data.json.ABC123 once
  // mkostemp fills in the six X's.
  std::string pattern = (folder / ("." + file.filename().string() + ".XXXXXX")).string();
  // mkostemp creates the file with mode 0600.
  FileDescriptor fd(::mkostemp(pattern.data(), O_CLOEXEC));
  if (!fd.isOpen()) fail(errno, "create a temporary file in " + folder.string());
  // mkostemp has already rewritten the X's in pattern, so the guard holds the real name.
  TemporaryName temporary(pattern);

  fd.writeAll(contents, temporary.path());
  fd.sync(temporary.path());
  fd.close(temporary.path());
  if (::rename(temporary.path().c_str(), file.c_str()) != 0) fail(errno, "replace " + file.string());
  // After the rename the temporary name belongs to the target, so the guard must no longer unlink
  // it.
  temporary.release();

  // Makes the rename itself durable; the new contents are already safe, so a failure here is
  // not worth reporting.
  try {
    FileDescriptor directory = FileDescriptor::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    directory.sync(folder.string());
  } catch (const std::system_error&) {
  }
}

}  // namespace pelk::core
