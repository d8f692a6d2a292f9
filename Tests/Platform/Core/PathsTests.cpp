/*
 * Tests how Paths resolves the home folder, the XDG base folders, the runtime folder and the
 * downloads folder from the environment and from user-dirs.dirs. Every test works under a
 * TemporaryHome, which points HOME and the XDG variables at a throw-away folder and restores them
 * when it goes out of scope. Environment changes are made with setenv/unsetenv between calls, so
 * every Paths call must read the environment again.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "Platform/Core/Paths.h"
#include "Tests/Support/TemporaryHome.h"

using namespace pelk::core;
using pelk::test::TemporaryHome;
namespace fs = std::filesystem;

namespace {

// One XDG variable, the function that reads it, and where that folder falls back to, relative to
// home.
struct XdgCase {
  const char* variable;
  std::function<fs::path()> read;
  const char* underHome;
};

TEST(Paths, BaseFoldersHonourAbsoluteXdgValuesOnly) {
  const std::vector<XdgCase> cases = {
      {"XDG_CONFIG_HOME", Paths::configHome, ".config"},
      {"XDG_DATA_HOME", Paths::dataHome, ".local/share"},
      {"XDG_CACHE_HOME", Paths::cacheHome, ".cache"},
      {"XDG_STATE_HOME", Paths::stateHome, ".local/state"},
  };
  // One home for all four cases: each case unsets its variable at the end, so it does not leak
  // into the next case.
  TemporaryHome home;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variable);
    ::setenv(c.variable, "/srv/elsewhere", 1);
    // An absolute value is taken exactly as it is given.
    EXPECT_EQ(c.read(), fs::path("/srv/elsewhere"));
    ::setenv(c.variable, "relative/folder", 1);  // the rules say to ignore it
    EXPECT_EQ(c.read(), home.home() / c.underHome);
    ::setenv(c.variable, "", 1);
    // An empty value is treated like an unset one and falls back under home.
    EXPECT_EQ(c.read(), home.home() / c.underHome);
    ::unsetenv(c.variable);
    EXPECT_EQ(c.read(), home.home() / c.underHome);
  }
}

TEST(Paths, RuntimeFolderFallsBackToTheCache) {
  TemporaryHome home;
  // TemporaryHome sets XDG_RUNTIME_DIR to its own runtime folder; once the variable is unset,
  // Paths falls back to the cache home.
  EXPECT_EQ(Paths::runtimeDir(), home.runtimeDir());
  ::unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(Paths::runtimeDir(), home.cacheHome());
}

TEST(Paths, HomeComesFromThePasswordDatabaseWithoutHOME) {
  TemporaryHome home;
  EXPECT_EQ(Paths::home(), home.home());
  ::unsetenv("HOME");
  // The expected value is the home folder in the password database entry for the current user id.
  const passwd* entry = ::getpwuid(::getuid());
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(Paths::home(), fs::path(entry->pw_dir));
  ::setenv("HOME", "", 1);
  // An empty HOME is treated like a missing one.
  EXPECT_EQ(Paths::home(), fs::path(entry->pw_dir));
}

TEST(Paths, DownloadsFollowUserDirsOrFallBack) {
  struct Case {
    const char* name;
    std::optional<std::string> userDirs;  // nothing: no file
    std::function<fs::path(const fs::path& home)> expected;
  };
  // Rules shown here: $HOME is expanded, a trailing slash is dropped, and \" and \$ are unescaped.
  // Leading spaces are allowed and a later line overrides an earlier one. A relative, unquoted,
  // commented-out or differently named entry is ignored, and the result falls back to
  // home/Downloads.
  const std::vector<Case> cases = {
      {"no file", std::nullopt, [](const fs::path& h) { return h / "Downloads"; }},
      {"under home", "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n",
       [](const fs::path& h) { return h / "Téléchargements"; }},
      {"absolute with trailing slash", "XDG_DOWNLOAD_DIR=\"/srv/downloads/\"\n",
       [](const fs::path&) { return fs::path("/srv/downloads"); }},
      {"home itself", "XDG_DOWNLOAD_DIR=\"$HOME/\"\n", [](const fs::path& h) { return h; }},
      {"escaped", "  XDG_DOWNLOAD_DIR=\"$HOME/My \\\"DL\\\" \\$x\"\n",
       [](const fs::path& h) { return h / "My \"DL\" $x"; }},
      {"relative value ignored", "XDG_DOWNLOAD_DIR=\"downloads\"\n",
       [](const fs::path& h) { return h / "Downloads"; }},
      {"other variable ignored", "XDG_DOWNLOAD_DIRS=\"/x\"\n$HOMEX=\"/y\"\n",
       [](const fs::path& h) { return h / "Downloads"; }},
      {"comment ignored", "# XDG_DOWNLOAD_DIR=\"/x\"\n", [](const fs::path& h) { return h / "Downloads"; }},
      {"unquoted ignored", "XDG_DOWNLOAD_DIR=$HOME/dl\n", [](const fs::path& h) { return h / "Downloads"; }},
      {"later line wins", "XDG_DOWNLOAD_DIR=\"/first\"\nXDG_DOWNLOAD_DIR=\"/second\"\n",
       [](const fs::path&) { return fs::path("/second"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh home for each case, so one case's user-dirs.dirs cannot be read by the next.
    TemporaryHome home;
    if (c.userDirs) {
      fs::create_directories(home.configHome());
      // user-dirs.dirs is looked for directly in the config home.
      std::ofstream(home.configHome() / "user-dirs.dirs") << *c.userDirs;
    }
    EXPECT_EQ(Paths::downloads(), c.expected(home.home()));
  }
}

TEST(Paths, DownloadsAreReadAgainAfterHomeMoves) {
  TemporaryHome first;
  fs::create_directories(first.configHome());
  std::ofstream(first.configHome() / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Incoming\"\n";
  EXPECT_EQ(Paths::downloads(), first.home() / "Incoming");
  // The second home takes over the environment while the first still exists, so a downloads folder
  // cached from the first home would fail here.
  TemporaryHome second;
  EXPECT_EQ(Paths::downloads(), second.home() / "Downloads");
}

TEST(TemporaryHome, RestoresTheEnvironmentAndRemovesItsFolder) {
  const char* before = std::getenv("HOME");
  // A missing HOME is recorded as nullopt, so the check after the scope also covers "still unset".
  const std::optional<std::string> oldHome = before ? std::optional<std::string>(before) : std::nullopt;
  ::setenv("XDG_STATE_HOME", "/state/before", 1);
  fs::path root;
  {
    TemporaryHome home;
    root = home.root();
    EXPECT_TRUE(fs::is_directory(home.home()));
    // Inside the scope, XDG_STATE_HOME points at the temporary folder, overriding the value that
    // was set just before.
    EXPECT_EQ(Paths::stateHome(), home.stateHome());
    // The runtime folder is made for the owner only (0700).
    EXPECT_EQ(fs::status(home.runtimeDir()).permissions(), fs::perms::owner_all);
  }
  // The whole temporary tree is removed when the TemporaryHome is destroyed.
  EXPECT_FALSE(fs::exists(root));
  // The value set before the scope is put back, not just unset.
  EXPECT_STREQ(std::getenv("XDG_STATE_HOME"), "/state/before");
  const char* after = std::getenv("HOME");
  EXPECT_EQ(after ? std::optional<std::string>(after) : std::nullopt, oldHome);
  ::unsetenv("XDG_STATE_HOME");
}

}  // namespace
