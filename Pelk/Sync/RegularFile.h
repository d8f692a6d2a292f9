#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace pelk {

// Reads the files that sit in folders other programs and the user can write to (~/Pelk, the
// launch-agents folder): the configuration, the daemon's process-id file, the agent's list.
// Something else at such a path (a named pipe, a device, a socket, a folder) reads as no file:
// opening a pipe nobody writes to would hold the main thread for good, and a device such as
// /dev/zero would never end.
//
// Thread-safety: a pure function over the file system. Never blocks beyond the read itself.
class RegularFile {
 public:
  // The bytes of the regular file at `path` (symbolic links followed), or none when there is no
  // such file or it cannot be read.
  static std::optional<std::string> read(const std::filesystem::path& path);
};

}  // namespace pelk
