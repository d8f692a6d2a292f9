#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace pelk {

// Reading a small file the sync code only looks at, in folders other programs and the user can
// write to (~/Pelk, the launch-agents folder): the daemon's configuration, the agent's property
// list, the daemon's process-id file. A file that is missing or unreadable is simply not there,
// never an error to report; so is anything else at such a path (a named pipe, a device, a socket,
// a folder): opening a pipe nobody writes to would hold the main thread for good, and a device
// such as /dev/zero would never end.
//
// Thread-safety: safe from any thread; blocks only for the read of a regular file itself.
class FileBytes {
 public:
  // The bytes of the regular file at `file` (symbolic links followed), or nothing when there is
  // no such file or it cannot be read. Never throws.
  static std::optional<std::string> read(const std::filesystem::path& file) noexcept;
};

}  // namespace pelk
