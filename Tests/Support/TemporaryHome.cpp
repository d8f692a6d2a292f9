/*
 * Makes a private folder tree under TMPDIR or /tmp and points HOME and the XDG variables into it,
 * saving their old values. The destructor puts each variable back, unsets the ones that were
 * absent, then deletes the tree.
 */
#include "Tests/Support/TemporaryHome.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace pelk::test {
namespace fs = std::filesystem;

TemporaryHome::TemporaryHome() {
  const fs::path base = [] {
    const char* tmp = std::getenv("TMPDIR");
    // A TMPDIR that is unset, empty or relative falls back to /tmp; for example, TMPDIR=tmp gives
    // a folder under /tmp.
    return fs::path(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp");
  }();
  std::string pattern = (base / "pelk-home-XXXXXX").string();
  // mkdtemp replaces the trailing X's in place and creates the folder, so after this call pattern
  // holds the real path.
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
  }
  root_ = pattern;
  home_ = root_ / "home";
  fs::create_directory(home_);
  fs::create_directory(runtimeDir());
  ::chmod(runtimeDir().c_str(), 0700);

  const std::pair<const char*, fs::path> variables[] = {
      {"HOME", home_},
      {"XDG_CONFIG_HOME", configHome()},
      {"XDG_DATA_HOME", dataHome()},
      {"XDG_CACHE_HOME", cacheHome()},
      {"XDG_STATE_HOME", stateHome()},
      {"XDG_RUNTIME_DIR", runtimeDir()},
  };
  for (const auto& [name, value] : variables) {
    const char* old = std::getenv(name);
    // The old value is saved before setenv, so a variable that was unset comes back unset rather
    // than empty.
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name, value.c_str(), 1);
  }
}

TemporaryHome::~TemporaryHome() {
  for (const auto& [name, old] : saved_) {
    if (old) {
      ::setenv(name.c_str(), old->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  std::error_code ignored;
  // Errors are ignored so the destructor never throws, even when the code under test has left
  // files that cannot be removed.
  fs::remove_all(root_, ignored);
}

}  // namespace pelk::test
