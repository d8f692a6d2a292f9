// URLLauncher with PELK_URL_LAUNCHER pointing at a script that plays the browser: it writes its
// argument count and arguments into a FIFO that the test reads.
#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Desktop/URLLauncher.h"

using pelk::desktop::URLLauncher;

namespace {

class URLLauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gchar* made = g_dir_make_tmp("pelk-launcher-XXXXXX", nullptr);
    ASSERT_NE(made, nullptr);
    directory_ = made;
    g_free(made);
    fifo_ = directory_ / "opened";
    ASSERT_EQ(mkfifo(fifo_.c_str(), 0600), 0);
    const auto script = directory_ / "browser";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"" << fifo_.string() << "\"\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    setenv("PELK_URL_LAUNCHER", script.c_str(), 1);
    // Opened before any launch, so a writer never waits for us and we never miss one. The test
    // holds a write end too: the FIFO then never reports end of file between two launches, and a
    // launch's lines are never thrown away with a read end closed to start over.
    readEnd_ = ::open(fifo_.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(readEnd_, 0);
    heldWriteEnd_ = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(heldWriteEnd_, 0);
  }

  void TearDown() override {
    unsetenv("PELK_URL_LAUNCHER");
    if (heldWriteEnd_ >= 0) close(heldWriteEnd_);
    if (readEnd_ >= 0) close(readEnd_);
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }

  // The arguments of the next launch: its argument count, then each argument. Waits for the
  // script (a hang guard, not a timing check).
  std::vector<std::string> nextLaunch() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      if (auto launch = takeLaunch()) return *launch;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) return {"no launch"};
      pollfd readable{readEnd_, POLLIN, 0};
      if (poll(&readable, 1, static_cast<int>(left)) <= 0) continue;
      char buffer[1024];
      const ssize_t size = read(readEnd_, buffer, sizeof buffer);
      if (size > 0) received_.append(buffer, static_cast<std::size_t>(size));
    }
  }

  const std::filesystem::path& directory() const { return directory_; }

 private:
  // The first whole launch received, taken out of what was received.
  std::optional<std::vector<std::string>> takeLaunch() {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (auto end = received_.find('\n'); end != std::string::npos; end = received_.find('\n', start)) {
      lines.push_back(received_.substr(start, end - start));
      start = end + 1;
      if (lines.size() == std::stoul(lines[0]) + 1) {
        received_.erase(0, start);
        return lines;
      }
    }
    return std::nullopt;
  }

  std::filesystem::path directory_;
  std::filesystem::path fifo_;
  int readEnd_ = -1;
  int heldWriteEnd_ = -1;
  std::string received_;
};

}  // namespace

TEST_F(URLLauncherTest, TheLauncherProgramGetsTheURLAsItsOnlyArgument) {
  // Shell metacharacters reach the program untouched: no shell is involved.
  for (const std::string url : {"http://127.0.0.1:8080/api/v1/desktop-login",
                                "https://app.example.com/a;b?x=$(touch%20pwned)&y='q'#frag",
                                "HTTPS://APP.EXAMPLE.COM/", "mailto:support@example.com?subject=Hi"}) {
    ASSERT_TRUE(URLLauncher::open(url)) << url;
    EXPECT_EQ(nextLaunch(), (std::vector<std::string>{"1", url}));
  }
  EXPECT_FALSE(std::filesystem::exists(directory() / "pwned"));
}

TEST_F(URLLauncherTest, RefusesEverySchemeButWebAndMail) {
  for (const std::string url : {"file:///etc/passwd", "javascript:alert(1)", "pelk-desktop://auth?token=t",
                                "ftp://127.0.0.1/file", "not a url", ""}) {
    EXPECT_FALSE(URLLauncher::open(url)) << url;
  }
  // Nothing was launched for them: the next launch the program sees is this one.
  ASSERT_TRUE(URLLauncher::open("https://example.com/after"));
  EXPECT_EQ(nextLaunch(), (std::vector<std::string>{"1", "https://example.com/after"}));
}

TEST(URLLauncher, ALauncherThatCannotStartReportsFailure) {
  setenv("PELK_URL_LAUNCHER", "/nonexistent/pelk-browser", 1);
  EXPECT_FALSE(URLLauncher::open("https://example.com/"));
  unsetenv("PELK_URL_LAUNCHER");
}
