#include "Pelk/Sync/FileBytes.h"

#include <fcntl.h>

#include <exception>

#include "Platform/Core/FileDescriptor.h"

namespace pelk {

std::optional<std::string> FileBytes::read(const std::filesystem::path& file) noexcept {
  try {
    core::FileDescriptor fd = core::FileDescriptor::open(file, O_RDONLY | O_CLOEXEC);
    return fd.readAll(file.string());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace pelk
