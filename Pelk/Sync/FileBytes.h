#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace pelk {

// Reading a small file the sync code only looks at (the daemon's configuration, the agent's
// property list, the daemon's process-id file): a file that is missing, unreadable or a folder is
// simply not there, never an error to report.
//
// Thread-safety: safe from any thread; blocks on the file system (no time-out).
class FileBytes {
 public:
  // The file's bytes, or nothing when it cannot be read. Never throws.
  static std::optional<std::string> read(const std::filesystem::path& file) noexcept;
};

}  // namespace pelk
