#include "Pelk/Sync/FileBytes.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <exception>

#include "Platform/Core/FileDescriptor.h"

namespace pelk {

std::optional<std::string> FileBytes::read(const std::filesystem::path& file) noexcept {
  try {
    // Non-blocking so that the open of a pipe returns at once; a regular file ignores the flag.
    core::FileDescriptor fd = core::FileDescriptor::open(file, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    const std::string name = file.string();
    if (!S_ISREG(fd.status(name).st_mode)) return std::nullopt;
    return fd.readAll(name);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace pelk
