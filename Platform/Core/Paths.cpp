/*
 * Resolves the user's base folders from the environment at every call. Each XDG folder takes its
 * variable when that holds an absolute path, else a fixed place under home(), and home() itself
 * falls back from HOME to the password database. downloads() reads user-dirs.dirs under
 * configHome() line by line and parses each XDG_DOWNLOAD_DIR value as a double-quoted shell word,
 * expanding a leading $HOME. Nothing is cached, so every call repeats the reads.
 */
#include "Platform/Core/Paths.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace pelk::core {
namespace fs = std::filesystem;
namespace {

std::optional<fs::path> absoluteFromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  // An unset variable and a relative value both count as absent; an empty value fails the '/' test
  // too, since value[0] is then the terminating null.
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return fs::path(value);
}

fs::path homeFromPasswordDatabase() {
  // sysconf gives -1 when the system sets no limit, and the buffer then starts at 16384 bytes.
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // ERANGE means the buffer was too small, so it doubles (16384, then 32768, ...) and retries; any
  // other result ends the loop, with found left null on an error.
  while (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  if (found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] == '\0') {
    throw std::runtime_error("no home folder: HOME is not set and the user has no password entry");
  }
  return fs::path(found->pw_dir);
}

fs::path xdgFolder(const char* variable, const char* fallbackUnderHome) {
  if (auto folder = absoluteFromEnvironment(variable)) return *folder;
  return Paths::home() / fallbackUnderHome;
}

// One value of user-dirs.dirs: a double-quoted shell word that starts with "$HOME" or "/",
// with backslash escapes (xdg-user-dirs-update writes `"`, `\`, `$` and backquote escaped).
std::optional<fs::path> parseUserDirValue(std::string_view value) {
  if (value.size() < 2 || value.front() != '"') return std::nullopt;
  std::string text;
  bool closed = false;
  for (std::size_t at = 1; at < value.size(); ++at) {
    if (value[at] == '\\' && at + 1 < value.size()) {
      text += value[++at];
    } else if (value[at] == '"') {
      closed = true;
      break;
    } else {
      text += value[at];
    }
  }
  if (!closed) return std::nullopt;
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  if (text.starts_with("$HOME")) {
    const std::string_view rest = std::string_view(text).substr(5);
    // $HOME must be followed by the end or a slash, so "$HOMEwork/x" is rejected rather than read
    // as a folder under home().
    if (!rest.empty() && rest.front() != '/') return std::nullopt;
    // relative_path strips the leading slash: "$HOME/Downloads" gives home()/"Downloads", and a
    // bare "$HOME" gives home() itself.
    const fs::path relative = fs::path(rest).relative_path();
    return relative.empty() ? Paths::home() : Paths::home() / relative;
  }
  // Any other value, such as a relative path or another variable, gives nullopt and the line is
  // skipped.
  if (text.starts_with("/")) return fs::path(text);
  return std::nullopt;
}

}  // namespace

fs::path Paths::home() {
  const char* value = std::getenv("HOME");
  if (value != nullptr && value[0] != '\0') return fs::path(value);
  return homeFromPasswordDatabase();
}

fs::path Paths::configHome() { return xdgFolder("XDG_CONFIG_HOME", ".config"); }

fs::path Paths::dataHome() { return xdgFolder("XDG_DATA_HOME", ".local/share"); }

fs::path Paths::cacheHome() { return xdgFolder("XDG_CACHE_HOME", ".cache"); }

fs::path Paths::stateHome() { return xdgFolder("XDG_STATE_HOME", ".local/state"); }

fs::path Paths::runtimeDir() {
  if (auto folder = absoluteFromEnvironment("XDG_RUNTIME_DIR")) return *folder;
  return cacheHome();
}

fs::path Paths::downloads() {
  // A missing or unreadable file leaves the stream failed, so the loop reads nothing and the
  // result is ~/Downloads.
  std::ifstream file(configHome() / "user-dirs.dirs");
  std::optional<fs::path> found;
  constexpr std::string_view key = "XDG_DOWNLOAD_DIR=";
  for (std::string line; std::getline(file, line);) {
    std::string_view rest = line;
    // For a blank line find_first_not_of returns npos; min clamps it to the size, so the view
    // becomes empty instead of running past its end.
    rest.remove_prefix(std::min(rest.find_first_not_of(" \t"), rest.size()));
    if (!rest.starts_with(key)) continue;
    rest.remove_prefix(key.size());
    // A later line overrides an earlier one, as when the file is sourced by a shell.
    if (auto folder = parseUserDirValue(rest)) found = std::move(folder);
  }
  return found ? *found : home() / "Downloads";
}

}  // namespace pelk::core
