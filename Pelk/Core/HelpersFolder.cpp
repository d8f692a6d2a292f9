#include "Pelk/Core/HelpersFolder.h"

#include <system_error>

namespace pelk {

std::filesystem::path helpersFolder() {
  std::error_code error;
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  // Without /proc the helpers cannot be found; an empty path makes every helper count as absent.
  if (error) return {};
  return (executable.parent_path() / ".." / "libexec" / "pelk-desktop").lexically_normal();
}

}  // namespace pelk
