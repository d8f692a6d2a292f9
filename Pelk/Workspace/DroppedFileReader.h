#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "Pelk/Workspace/DroppedFile.h"
#include "Platform/Core/Logger.h"

namespace pelk {

// Reads the files of one drop onto the page.
//
// Only regular files are read, after following symbolic links: a path that is missing or a
// folder is passed over without a word (folders are never read, nor their contents), and anything
// else that is not a regular file (a FIFO, a device, a socket) is reported as unreadable instead
// of being opened, since reading one may block for ever or never end. A file is read up to one
// byte past the limit, so a huge file costs no more than a file just too large.
//
// Thread-safety: stateless; blocks on the file system, so it runs off the main thread.
class DroppedFileReader {
 public:
  // The largest file sent to the page: 50 MB.
  static constexpr std::uint64_t sizeLimit = 52'428'800;

  struct Collection {
    std::vector<DroppedFile> files;  // in the order of the paths read
    long skippedTooLarge = 0;
  };

  // The records of `paths`, in their order. Logs to `log` at error level "Could not read file:
  // %s" for a file it cannot read and "Skipped %s — %ld bytes exceeds 50 MB limit" for one past
  // `limit` bytes, which is counted in `skippedTooLarge`.
  static Collection read(const std::vector<std::filesystem::path>& paths, const core::Logger& log,
                         std::uint64_t limit = sizeLimit);
};

}  // namespace pelk
