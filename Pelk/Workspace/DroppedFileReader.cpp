#include "Pelk/Workspace/DroppedFileReader.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <system_error>

#include "Platform/Core/FileDescriptor.h"
#include "Platform/Core/GLibOwners.h"
#include "Platform/Core/UTF8.h"

namespace pelk {

namespace {

// The name the page shows: the last component, made readable when it is not UTF-8 (the page
// takes text only, and one such name must not cost the whole drop).
std::string displayName(const std::filesystem::path& path) {
  std::string name = path.filename().string();
  if (core::isValidUTF8(name) && name.find('\0') == std::string::npos) return name;
  return core::GChars(g_filename_display_name(name.c_str())).string();
}

enum class Kind { missingOrFolder, regular, other };

Kind kindOf(const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return errno == ENOENT || errno == ENOTDIR ? Kind::missingOrFolder : Kind::other;
  if (S_ISDIR(status.st_mode)) return Kind::missingOrFolder;
  return S_ISREG(status.st_mode) ? Kind::regular : Kind::other;
}

struct Contents {
  std::string bytes;          // at most limit + 1 of them
  std::uint64_t length = 0;  // the file's length, at least bytes.size()
};

// Reads at most `limit` + 1 bytes; nothing when the file cannot be read or is no longer a
// regular file once open (it may have been replaced since it was examined: O_NONBLOCK keeps the
// open of a FIFO from waiting for a writer).
std::optional<Contents> readBounded(const std::filesystem::path& path, std::uint64_t limit) {
  try {
    auto file = core::FileDescriptor::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    const struct stat status = file.status(path.string());
    if (!S_ISREG(status.st_mode)) return std::nullopt;
    Contents contents;
    const std::uint64_t wanted = limit + 1;
    contents.bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(wanted, static_cast<std::uint64_t>(status.st_size) + 1)));
    std::size_t filled = 0;
    while (filled < wanted) {
      if (filled == contents.bytes.size()) {
        // The file grew since fstat: keep going up to the bound.
        contents.bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(wanted, contents.bytes.size() * 2 + 4096)));
      }
      const ssize_t got = ::read(file.get(), contents.bytes.data() + filled, contents.bytes.size() - filled);
      if (got < 0) {
        if (errno == EINTR) continue;
        return std::nullopt;
      }
      if (got == 0) break;
      filled += static_cast<std::size_t>(got);
    }
    contents.bytes.resize(filled);
    contents.length = std::max<std::uint64_t>(filled, static_cast<std::uint64_t>(status.st_size));
    return contents;
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

}  // namespace

DroppedFileReader::Collection DroppedFileReader::read(const std::vector<std::filesystem::path>& paths,
                                                      const core::Logger& log, std::uint64_t limit) {
  Collection collection;
  for (const auto& path : paths) {
    const Kind kind = kindOf(path);
    if (kind == Kind::missingOrFolder) continue;
    const std::string name = displayName(path);
    const auto contents = kind == Kind::regular ? readBounded(path, limit) : std::nullopt;
    if (!contents) {
      log.error("Could not read file: %s", name);
      continue;
    }
    if (contents->bytes.size() > limit) {
      ++collection.skippedTooLarge;
      log.error("Skipped %s — %ld bytes exceeds 50 MB limit", name, static_cast<long>(contents->length));
      continue;
    }
    collection.files.push_back(DroppedFile::fromBytes(name, contents->bytes));
  }
  return collection;
}

}  // namespace pelk
