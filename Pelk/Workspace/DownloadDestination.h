#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace pelk {

// A collision-free destination for a download in a folder, claimed on disk: the file is created
// empty and exclusively (O_CREAT | O_EXCL), so neither a file that is there nor one that another
// download claimed a moment earlier is ever overwritten. The download then writes into the file
// it claimed.
//
// Candidates, in order: "name"; "base (1).ext" to "base (999).ext" (no dot when there is no
// extension: "README (1)"); then "base-<random UUID>.ext". A candidate is skipped when `isTaken`
// says so (destinations of downloads still in flight) or when its file exists.
//
// Thread-safety: stateless; may be called from any thread. It blocks on the file system.
struct DownloadDestination {
  static constexpr int numberedAttempts = 999;

  // The claimed file's path, or nothing when no candidate could be created (the folder is
  // missing or not writable).
  static std::optional<std::filesystem::path> claim(const std::filesystem::path& directory, const std::string& name,
                                                    const std::function<bool(const std::filesystem::path&)>& isTaken);

  // Gives up a claimed destination: its file is removed while it is still empty, so a download
  // that failed before writing leaves nothing behind, and one that wrote keeps what it wrote.
  static void release(const std::filesystem::path& destination);

  // The base and the extension of a name: the extension is the text after the last dot, empty
  // when there is no dot or the dot leads the name (".bashrc" is all base).
  static std::pair<std::string, std::string> split(const std::string& name);
};

}  // namespace pelk
