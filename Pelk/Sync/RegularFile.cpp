#include "Pelk/Sync/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <exception>

#include "Platform/Core/FileDescriptor.h"

namespace pelk {

std::optional<std::string> RegularFile::read(const std::filesystem::path& path) {
  try {
    // Non-blocking so that the open of a pipe returns at once; a regular file ignores the flag.
    core::FileDescriptor fd = core::FileDescriptor::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    const std::string name = path.string();
    if (!S_ISREG(fd.status(name).st_mode)) return std::nullopt;
    return fd.readAll(name);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace pelk
