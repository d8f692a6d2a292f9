#pragma once

#include <filesystem>
#include <string_view>

namespace pelk::core {

// Whole-file atomic replacement: readers see the old contents or the new, never a mix, even
// after a crash or power loss. The data goes to a temporary file in the same folder, created
// with mode 0600 (owner only from the first byte), is flushed to disk, and is renamed over the
// target. Missing folders on the way are created with mode 0700.
//
// Thread-safety: safe from any thread; concurrent writers of one file each leave a whole file,
// and the last rename wins. Blocks on disk I/O.
class AtomicFile {
 public:
  // Throws std::system_error naming the step that failed; no temporary file is left behind.
  static void write(const std::filesystem::path& file, std::string_view contents);

  // Creates `folder` and any missing parents with mode 0700; existing folders keep their mode.
  static void createFolders(const std::filesystem::path& folder);
};

}  // namespace pelk::core
