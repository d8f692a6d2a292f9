// The network-request log in a throw-away home: line format, permissions, rotation at the size
// boundary, failure paths, forged lines, and concurrent writers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "Pelk/Core/NetworkLogger.h"
#include "Platform/Core/GlobalExecutor.h"
#include "Platform/Core/SettingsStore.h"
#include "Platform/Core/Task.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/RunMain.h"
#include "Tests/Support/TemporaryHome.h"

namespace {

using namespace pelk;
namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;

// Matches a bracketed UTC time with whole seconds, such as "[2025-01-31T09:05:07Z]": 22
// characters, or 23 with the space after it, which is why the concurrency test cuts each line at
// index 23.
const std::string timePattern = R"(\[[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z\])";

// Reads in binary mode so bytes such as '\r' reach the assertions exactly as written.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Splits on '\n' only; a final line feed adds no empty entry, so "a\nb\n" gives two lines, while a
// '\r' would stay inside its line.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

// Keeps all twelve permission bits, setuid, setgid and sticky included, so 0700 and 0600 are
// compared exactly.
unsigned mode(const fs::path& path) {
  struct stat attributes {};
  ::stat(path.c_str(), &attributes);
  return attributes.st_mode & 07777;
}

class NetworkLoggerTest : public ::testing::Test {
 protected:
  // A disabled logger gets no setting written at all, so it sees the fresh store's value;
  // OffByDefaultMakesTheFolderButNoFile relies on that being off.
  std::shared_ptr<NetworkLogger> makeLogger(bool enabled) {
    if (enabled) settings_.set("networkLoggingEnabled", true);
    return std::make_shared<NetworkLogger>(settings_);
  }

  // Awaits one operation of the logger from a task on the main executor.
  template <class F>
  void await(F operation) {
    // The lambda captures operation by reference, and the file is read straight after await
    // returns, so the tests rely on runMain finishing the coroutine first.
    test::runMain([&]() -> core::awaitable<void> { co_await operation(); });
  }

  // Under the temporary home's state folder, so each test gets its own log folder.
  fs::path folder() const { return home_.stateHome() / "Pelk"; }
  fs::path logFile() const { return folder() / "network-requests.log"; }
  fs::path backupFile() const { return folder() / "network-requests.1.log"; }

  // Declared before settings_ because members are built in declaration order and settings_ needs
  // home_.settingsFile().
  test::TemporaryHome home_;
  core::SettingsStore settings_{home_.settingsFile()};
};

TEST_F(NetworkLoggerTest, TimeIsUTCWithoutFractions) {
  using namespace std::chrono;
  // The 999 ms are cut off, not rounded: 07 stays 07 rather than becoming 08.
  const auto time = sys_days{2025y / January / 31} + 9h + 5min + 7s + 999ms;
  EXPECT_EQ(NetworkLogger::formatTime(time), "2025-01-31T09:05:07Z");
}

// The paths are reported and the folder exists with 0700 before any write, while both log calls
// leave no file behind.
TEST_F(NetworkLoggerTest, OffByDefaultMakesTheFolderButNoFile) {
  const auto logger = makeLogger(false);
  EXPECT_FALSE(logger->isEnabled());
  EXPECT_EQ(logger->logFileURL(), logFile());
  EXPECT_EQ(logger->backupFileURL(), backupFile());
  EXPECT_TRUE(fs::is_directory(folder()));
  EXPECT_EQ(mode(folder()), 0700u);

  await([&] { return logger->logNativeRequest("GET", "/v1/account", 200, 12); });
  await([&] { return logger->logWebRequest("GET", "https://app.pelk.dev/x", 200, 3); });
  EXPECT_FALSE(fs::exists(logFile()));
}

TEST_F(NetworkLoggerTest, WritesNativeAndWebLinesOwnerOnly) {
  const auto logger = makeLogger(true);
  ASSERT_TRUE(logger->isEnabled());
  // A zero status and a duration over a minute are both written as they are, with no special case.
  await([&] { return logger->logNativeRequest("PATCH", "/v1/account", 401, 15); });
  await([&] { return logger->logNativeRequest("GET", "/v1/organizations", 0, 60001); });
  await([&] { return logger->logWebRequest("POST", "https://app.pelk.dev/api/x?y=1", 204, 7); });

  // Layout: time, then "[native]" or "[Web]", method, target, "->", status and the duration in ms
  // inside parentheses; MatchesRegex must match the whole line.
  EXPECT_THAT(lines(readFile(logFile())),
              ElementsAre(MatchesRegex(timePattern + R"( \[native\] PATCH /v1/account -> 401 \(15ms\))"),
                          MatchesRegex(timePattern + R"( \[native\] GET /v1/organizations -> 0 \(60001ms\))"),
                          MatchesRegex(timePattern + R"( \[Web\] POST https://app\.pelk\.dev/api/x\?y=1 -> 204 \(7ms\))")));
  // Every written record ends with a line feed, so the next one starts a fresh line.
  EXPECT_EQ(readFile(logFile()).back(), '\n');
  EXPECT_EQ(mode(logFile()), 0600u);
  EXPECT_EQ(mode(folder()), 0700u);
}

// A log and folder left with looser modes are reused: old content is kept, and both modes are
// narrowed on the next write.
TEST_F(NetworkLoggerTest, AppendsToEarlierLaunchesAndTightensAnExistingFile) {
  fs::create_directories(folder());
  ::chmod(folder().c_str(), 0755);
  { std::ofstream(logFile()) << "earlier line\n"; }
  ::chmod(logFile().c_str(), 0644);

  const auto logger = makeLogger(true);
  await([&] { return logger->writeLine("next line\n"); });
  EXPECT_EQ(readFile(logFile()), "earlier line\nnext line\n");
  EXPECT_EQ(mode(logFile()), 0600u);
  EXPECT_EQ(mode(folder()), 0700u);
}

// writeLine adds no line feed of its own, so two calls can build one line.
TEST_F(NetworkLoggerTest, TextWithoutLineFeedIsWrittenAsItIs) {
  const auto logger = makeLogger(true);
  await([&] { return logger->writeLine("partial "); });
  await([&] { return logger->writeLine("rest\n"); });
  EXPECT_EQ(readFile(logFile()), "partial rest\n");
}

TEST_F(NetworkLoggerTest, ControlCharactersCannotForgeLines) {
  const auto logger = makeLogger(true);
  // The CR LF and the final LF must come out as %0D%0A and %0A, so the forged record stays inside
  // the real one and three lines are read back.
  const std::string forged = "\r\n[2025-01-01T00:00:00Z] [native] GET /forged -> 200 (1ms)\n";
  await([&] { return logger->logWebRequest("GET", "https://evil.example/a" + forged, 200, 1); });
  // The method is escaped too, and tab, ESC and DEL become %09, %1B and %7F.
  await([&] { return logger->logWebRequest("GE\nT", "https://x.example/\t\x1b\x7f", 200, 1); });
  // NEL, LINE SEPARATOR and PARAGRAPH SEPARATOR, which some viewers break lines at.
  await([&] { return logger->logNativeRequest("GET", "/a\xC2\x85z\xE2\x80\xA8z\xE2\x80\xA9", 200, 1); });

  const auto written = lines(readFile(logFile()));
  ASSERT_EQ(written.size(), 3u);
  EXPECT_THAT(written[0], MatchesRegex(timePattern + R"( \[Web\] GET https://evil\.example/a%0D%0A\[2025-01-01T00:00:00Z\] )"
                                                     R"(\[native\] GET /forged -> 200 \(1ms\)%0A -> 200 \(1ms\))"));
  EXPECT_THAT(written[1], MatchesRegex(timePattern + R"( \[Web\] GE%0AT https://x\.example/%09%1B%7F -> 200 \(1ms\))"));
  // Each byte of the multi-byte separators is escaped with upper-case hex.
  EXPECT_THAT(written[2], MatchesRegex(timePattern + R"( \[native\] GET /a%C2%85z%E2%80%A8z%E2%80%A9 -> 200 \(1ms\))"));
  // Ordinary non-ASCII text stays as it is.
  await([&] { return logger->logWebRequest("GET", "https://x.example/Zoë", 200, 1); });
  // 'ë' stays raw, so only control characters and those separators are escaped, not every byte
  // above 127.
  EXPECT_THAT(lines(readFile(logFile())).back(), ::testing::HasSubstr("/Zoë -> 200"));
}

TEST_F(NetworkLoggerTest, RotatesOnlyBeyondTheLimitAfterTheWrite) {
  const auto logger = makeLogger(true);
  const std::string line = "0123456789\n";
  fs::create_directories(folder());
  { std::ofstream(logFile()) << std::string(NetworkLogger::maxFileSize - line.size(), 'x'); }

  // Exactly at the limit: no rotation.
  await([&] { return logger->writeLine(line); });
  // Reaching the limit exactly does not rotate; only a size above it does.
  EXPECT_EQ(fs::file_size(logFile()), NetworkLogger::maxFileSize);
  EXPECT_FALSE(fs::exists(backupFile()));

  // One line past it: the line goes into the old file, which becomes the backup.
  test::LogCapture capture;
  await([&] { return logger->writeLine("last\n"); });
  // "last\n" is 5 bytes: the line is written first and the size is checked afterwards, so the
  // backup ends at the limit plus 5.
  EXPECT_EQ(fs::file_size(backupFile()), NetworkLogger::maxFileSize + 5);
  EXPECT_TRUE(readFile(backupFile()).ends_with("0123456789\nlast\n"));
  EXPECT_THAT(lines(readFile(logFile())),
              ElementsAre(MatchesRegex(R"(--- Log rotated at [0-9T:Z-]{20} \(previous file: network-requests\.1\.log\) ---)")));
  EXPECT_EQ(mode(logFile()), 0600u);
  // The capture starts after the first write, so only the rotation message is seen, and it gives
  // the limit as 5242880 bytes.
  EXPECT_THAT(capture.messages("NetworkLogger"), ElementsAre("Network log rotated (exceeded 5242880 bytes)"));

  // Later lines go into the new file, after the banner.
  await([&] { return logger->logNativeRequest("GET", "/v1/account", 200, 1); });
  // The banner plus one request line.
  EXPECT_EQ(lines(readFile(logFile())).size(), 2u);
}

TEST_F(NetworkLoggerTest, SecondRotationReplacesTheBackup) {
  const auto logger = makeLogger(true);
  const std::string big(NetworkLogger::maxFileSize, 'a');
  // This write alone is over the limit, so the file rotates at once and the new file starts with a
  // banner.
  await([&] { return logger->writeLine(big + "\n"); });
  ASSERT_TRUE(fs::exists(backupFile()));
  await([&] { return logger->writeLine(std::string(NetworkLogger::maxFileSize, 'b') + "\n"); });

  const std::string backup = readFile(backupFile());
  // Banner plus the 'b' line goes over the limit again, so the second rotation moves that file
  // over the earlier backup.
  EXPECT_TRUE(backup.starts_with("--- Log rotated at "));  // the first rotation's banner
  EXPECT_NE(backup.find('b'), std::string::npos);
  // The test looks for a run of 100 'a's, because the banner's own words contain the letter 'a'.
  EXPECT_EQ(backup.find(std::string(100, 'a')), std::string::npos);
  EXPECT_EQ(lines(readFile(logFile())).size(), 1u);
}

TEST_F(NetworkLoggerTest, FailedMoveKeepsWritingToTheOldFileAndRetriesLater) {
  const auto logger = makeLogger(true);
  // A non-empty folder where the backup should go: it can be neither removed nor replaced.
  fs::create_directories(backupFile() / "occupied");
  test::LogCapture capture;

  await([&] { return logger->writeLine(std::string(NetworkLogger::maxFileSize, 'a') + "\n"); });
  await([&] { return logger->writeLine("after\n"); });

  const auto written = lines(readFile(logFile()));
  // The a-line, the banner from the failed move, "after", then a fresh banner, because the file is
  // still over the limit on the next write.
  ASSERT_EQ(written.size(), 4u);
  EXPECT_THAT(written[1], MatchesRegex("--- Log rotated at .*"));
  EXPECT_EQ(written[2], "after");
  EXPECT_THAT(written[3], MatchesRegex("--- Log rotated at .*"));  // the retry on the next line
  EXPECT_TRUE(fs::is_directory(backupFile()));
  // Each failed attempt logs one message.
  EXPECT_EQ(capture.messages("NetworkLogger").size(), 2u);
}

TEST_F(NetworkLoggerTest, UnopenableFileDropsLines) {
  const auto logger = makeLogger(true);
  // Opening the log fails, yet both awaits return and the lines are lost without an error reaching
  // the caller.
  fs::create_directories(logFile());  // a folder where the file should be
  await([&] { return logger->logNativeRequest("GET", "/v1/account", 200, 1); });
  await([&] { return logger->writeLine("dropped\n"); });
  EXPECT_TRUE(fs::is_directory(logFile()));
  EXPECT_TRUE(fs::is_empty(logFile()));
}

// 8 writers of 250 lines each, 2000 in all, spawned on the global executor; the odd ones log paths
// over 3000 characters, so each of their lines is long.
TEST_F(NetworkLoggerTest, ConcurrentWritersKeepLinesWhole) {
  const auto logger = makeLogger(true);
  constexpr int writers = 8;
  constexpr int linesPerWriter = 250;
  const std::string longPath = "/" + std::string(3000, 'p');

  test::runMain([&]() -> core::awaitable<void> {
    std::vector<core::Task<void>> tasks;
    for (int writer = 0; writer < writers; ++writer) {
      tasks.push_back(core::spawn(core::globalExecutor(), [logger, writer, longPath]() -> core::awaitable<void> {
        for (int index = 0; index < linesPerWriter; ++index) {
          if (writer % 2 == 0) {
            const std::string method = "GET", url = "https://x.example/w" + std::to_string(writer);
            co_await logger->logWebRequest(method, url, 200, index);
          } else {
            const std::string method = "POST";
            co_await logger->logNativeRequest(method, longPath, 201, index);
          }
        }
      }));
    }
    // Every writer must finish before the file is read.
    for (auto& task : tasks) co_await task.value();
  });

  const auto written = lines(readFile(logFile()));
  // An exact count shows no line was lost or split into two.
  ASSERT_EQ(written.size(), static_cast<std::size_t>(writers * linesPerWriter));
  const std::regex time(timePattern + " ");
  const std::string native = "[native] POST " + longPath + " -> 201 (";
  for (const std::string& line : written) {
    ASSERT_GE(line.size(), 23u);
    const std::string rest = line.substr(23);
    // A line counts as whole only when it starts with a time, ends with "ms)" and has one of the
    // two expected bodies; text from two writers mixed into one line would fail at least one of
    // these checks.
    const bool whole = std::regex_match(line.substr(0, 23), time) && rest.ends_with("ms)") &&
                       (rest.starts_with("[Web] GET https://x.example/w") || rest.starts_with(native));
    ASSERT_TRUE(whole) << line.substr(0, 120);
  }
}

}  // namespace
