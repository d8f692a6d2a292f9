// Download names, destinations and the notifications of their end.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Pelk/Workspace/DownloadDestination.h"
#include "Pelk/Workspace/DownloadFilename.h"
#include "Pelk/Workspace/WebViewCoordinator.h"
#include "Tests/Fakes/FakeNotificationServer.h"
#include "Tests/Pelk/Workspace/CoordinatorHarness.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/MainLoopWait.h"
#include "Tests/Support/TemporaryHome.h"

namespace pelk {
namespace {

using core::awaitable;
using test::CoordinatorHarness;
using ::testing::ElementsAre;
using ::testing::MatchesRegex;
using ::testing::UnorderedElementsAre;

namespace fs = std::filesystem;

// Path separators and reserved characters, including '%', become '-'. Surrounding white space is
// trimmed, Unicode separators and no-break space included. Control and format (Cf) characters
// become '-' before trimming, so "\n report.pdf" keeps its space after the dash. A name that is
// empty, blank, or only "." or ".." becomes "download.txt". Names with more than dots, like the
// backslash case, keep their dots. A byte that is not valid UTF-8 and an embedded NUL each become
// '-'. The NUL case is built with an explicit length of 5 so the NUL is part of the string.
TEST(DownloadFilenameTest, MakesASafeBaseName) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"report.pdf", "report.pdf"},
      {"a/b:c.txt", "a-b-c.txt"},
      {"..\\..\\etc\\passwd", "..-..-etc-passwd"},
      {"what?*|\"<>%.txt", "what-------.txt"},
      {"   ", "download.txt"},
      {"", "download.txt"},
      {".", "download.txt"},
      {"..", "download.txt"},
      {" .. ", "download.txt"},
      {"\u2028 report.pdf \u00A0", "report.pdf"},               // white space, line breaks included
      {"\n report.pdf", "- report.pdf"},                          // a control character is replaced first
      {"tab\there", "tab-here"},                                  // a control character inside the name
      {"invoice\u202Efdp.exe", "invoice-fdp.exe"},                 // a right-to-left override (Cf)
      {"zero\u200Bwidth", "zero-width"},                           // a zero-width space (Cf)
      {"caf\xC3\xA9.txt", "caf\xC3\xA9.txt"},                      // UTF-8 kept
      {std::string("bad\xFF", 4) + ".txt", "bad-.txt"},            // not UTF-8
      {std::string("nul\0x", 5), "nul-x"},
  };
  // Streaming `suggested` names the failing input in the message.
  for (const auto& [suggested, expected] : cases) EXPECT_EQ(DownloadFilename::sanitize(suggested), expected) << suggested;
}

TEST(DownloadFilenameTest, ShortensLongNamesToTheFileSystemsLimitKeepingTheExtension) {
  // The name is 300 'a's plus ".pdf", 304 bytes, so it must be cut. The cut falls in the stem,
  // keeping the extension at the end.
  const std::string longName = std::string(300, 'a') + ".pdf";
  const std::string shortened = DownloadFilename::sanitize(longName);
  EXPECT_EQ(shortened.size(), DownloadFilename::maxBytes);
  EXPECT_TRUE(shortened.ends_with("a.pdf"));

  // Cut at a character boundary: 200 two-byte characters.
  std::string wide;
  // This builds 200 two-byte characters, 400 bytes, plus ".txt". The room before the extension can
  // be an odd number of bytes. A cut must then stop before a split character, and the result may
  // be shorter than maxBytes, hence EXPECT_LE.
  for (int i = 0; i < 200; ++i) wide += "\xC3\xA9";
  const std::string cut = DownloadFilename::sanitize(wide + ".txt");
  EXPECT_LE(cut.size(), DownloadFilename::maxBytes);
  EXPECT_TRUE(cut.ends_with(".txt"));
  EXPECT_TRUE(g_utf8_validate(cut.data(), static_cast<gssize>(cut.size()), nullptr));

  // With no extension the whole 400-byte name is simply cut, here to 255 bytes.
  const std::string noExtension = DownloadFilename::sanitize(std::string(400, 'b'));
  EXPECT_EQ(noExtension, std::string(255, 'b'));
}

// The folder is created during construction by made_'s initializer, which runs after home_ and
// folder_ because of declaration order.
class DownloadDestinationTest : public ::testing::Test {
 protected:
  // Each existing file gets the word "existing", so it can be told apart from an empty claimed
  // file.
  void touch(const std::string& name) { std::ofstream(folder_ / name) << "existing"; }
  // An empty predicate means no download is in flight.
  std::optional<fs::path> claim(const std::string& name) { return DownloadDestination::claim(folder_, name, {}); }

  test::TemporaryHome home_;
  fs::path folder_ = home_.home() / "Downloads";
  bool made_ = fs::create_directories(folder_);
};

// " (n)" goes before the last extension only, so "archive.tar.gz" becomes "archive.tar (1).gz". A
// name starting with a dot, like ".bashrc", and one without a dot take the suffix at the end. n
// counts up past each taken name.
TEST_F(DownloadDestinationTest, NumbersNamesThatAreTakenAndNeverOverwrites) {
  struct Case {
    std::vector<std::string> existing;
    std::string name;
    std::string claimed;
  };
  const std::vector<Case> cases{
      {{}, "report.pdf", "report.pdf"},
      {{"report.pdf"}, "report.pdf", "report (1).pdf"},
      {{"report.pdf", "report (1).pdf"}, "report.pdf", "report (2).pdf"},
      {{"README"}, "README", "README (1)"},
      {{"archive.tar.gz"}, "archive.tar.gz", "archive.tar (1).gz"},
      {{".bashrc"}, ".bashrc", ".bashrc (1)"},
  };
  for (const auto& c : cases) {
    // The folder is rebuilt for each case, so one case's claimed file cannot shift the next case's
    // numbering.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    for (const auto& name : c.existing) touch(name);
    const auto claimed = claim(c.name);
    ASSERT_TRUE(claimed) << c.name;
    EXPECT_EQ(claimed->filename(), c.claimed) << c.name;
    // The claimed file exists (empty) and every file that was there is untouched.
    EXPECT_EQ(fs::file_size(*claimed), 0u);
    // Only the first word is read, which is enough to see the content was not replaced.
    for (const auto& name : c.existing) {
      std::ifstream in(folder_ / name);
      std::string text;
      in >> text;
      EXPECT_EQ(text, "existing") << name;
    }
  }
}

TEST_F(DownloadDestinationTest, TwoDownloadsOfOneNameAtOnceGetTwoFiles) {
  const auto first = claim("report.pdf");
  // The first claim's empty file already holds "report.pdf", so this one is numbered without any
  // in-flight predicate.
  const auto second = claim("report.pdf");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->filename(), "report.pdf");
  EXPECT_EQ(second->filename(), "report (1).pdf");
}

// A name the sanitizer let through at the file system's limit still gets a numbered sibling, also
// when most of it lies after its last dot ("Dr. " and a long title).
TEST_F(DownloadDestinationTest, NumbersNamesAtTheLengthLimit) {
  // Each name is 255 bytes before sanitizing. The second and third have a last dot near the front,
  // so their "extension" is nearly the whole name. The numbering must still make room for its
  // suffix.
  const std::vector<std::string> names{
      std::string(251, 'a') + ".pdf",
      "Dr. " + std::string(251, 'b'),
      "x." + std::string(253, 'c'),
  };
  for (const auto& suggested : names) {
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    const std::string name = DownloadFilename::sanitize(suggested);
    ASSERT_EQ(name.size(), DownloadFilename::maxBytes);
    touch(name);
    const auto claimed = claim(name);
    ASSERT_TRUE(claimed) << suggested.substr(0, 8);
    // The claimed name must differ from the taken one and still fit, so part of the name gives way
    // to " (1)".
    EXPECT_NE(claimed->filename(), name);
    EXPECT_LE(claimed->filename().string().size(), DownloadFilename::maxBytes);
    EXPECT_EQ(fs::file_size(*claimed), 0u);
  }
}

TEST_F(DownloadDestinationTest, SkipsDestinationsTakenByDownloadsInFlight) {
  // The predicate receives each candidate path. True means taken even though no file exists, so
  // "a.txt" is skipped.
  const auto claimed = DownloadDestination::claim(folder_, "a.txt", [&](const fs::path& candidate) {
    return candidate == folder_ / "a.txt";  // claimed, then removed by someone, but still in flight
  });
  ASSERT_TRUE(claimed);
  EXPECT_EQ(claimed->filename(), "a (1).txt");
}

TEST_F(DownloadDestinationTest, FallsBackToARandomNameAfterNineHundredNinetyNine) {
  touch("data.csv");
  // The unnumbered name and every numbered one up to numberedAttempts are taken, which forces the
  // fallback.
  for (int n = 1; n <= DownloadDestination::numberedAttempts; ++n) touch("data (" + std::to_string(n) + ").csv");
  const auto claimed = claim("data.csv");
  ASSERT_TRUE(claimed);
  // The fallback keeps the stem and extension and puts a lowercase, hyphenated, UUID-shaped hex
  // string between them.
  EXPECT_THAT(claimed->filename().string(), MatchesRegex("data-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\.csv"));
}

TEST_F(DownloadDestinationTest, DoesNotFollowALinkPlantedUnderTheName) {
  const fs::path target = home_.home() / "elsewhere.txt";
  // The link dangles, since its target does not exist yet. A claim that opened through the link
  // would create the target.
  fs::create_symlink(target, folder_ / "x.txt");
  const auto claimed = claim("x.txt");
  ASSERT_TRUE(claimed);
  EXPECT_EQ(claimed->filename(), "x (1).txt");
  // The link counts as taken, and nothing is created at its target.
  EXPECT_FALSE(fs::exists(target));
}

TEST_F(DownloadDestinationTest, GivesNothingWhenTheFolderRefuses) {
  // A folder that does not exist yields nullopt; the claim does not create the folder.
  EXPECT_EQ(DownloadDestination::claim(home_.home() / "missing", "a.txt", {}), std::nullopt);
}

class WebViewCoordinatorDownloadsTest : public ::testing::Test {
 protected:
  std::vector<std::string> coordinatorLog() const { return logs_.messages("WebViewCoordinator"); }

  test::LogCapture logs_;
  CoordinatorHarness harness_;
  // The server is built after harness_ because it needs the harness bus's address. Notifications
  // from the coordinator land here.
  fakes::FakeNotificationServer server_{{.busAddress = harness_.bus.address()}};
};

TEST_F(WebViewCoordinatorDownloadsTest, SavesUnderDownloadsAndNotifiesOnceWhenFinishedOrFailed) {
  test::runMain([&]() -> awaitable<void> {
    auto& coordinator = *harness_.coordinator;
    // Each id registers an active download. The second "report.pdf" is numbered because the
    // first's empty file is already on disk, and "a/b.txt" is sanitized to "a-b.txt".
    const auto first = coordinator.downloadDestination(1, "report.pdf");
    const auto second = coordinator.downloadDestination(2, "report.pdf");
    const auto third = coordinator.downloadDestination(3, "a/b.txt");
    EXPECT_EQ(first, harness_.downloads / "report.pdf");
    EXPECT_EQ(second, harness_.downloads / "report (1).pdf");
    EXPECT_EQ(third, harness_.downloads / "a-b.txt");
    EXPECT_EQ(coordinator.activeDownloads().size(), 3u);

    // The first file gets content before it finishes, and it is expected to remain afterwards.
    std::ofstream(*first) << "content";
    coordinator.downloadFinished(1);
    // The failure's message becomes the notification body, and its empty file is removed.
    coordinator.downloadFailed(2, "Connection lost");
    coordinator.downloadFinished(2);  // WebKit's "finished" after "failed"
    // Id 99 has no recorded name. It logs "unknown" and notifies with the "Saved to Downloads"
    // body instead of a file name.
    coordinator.downloadFinished(99);  // a download whose destination was never decided
    // Only id 3, never finished or failed, is still active.
    EXPECT_EQ(coordinator.activeDownloads().size(), 1u);
    co_return;
  });
  // After three calls have arrived, draining the loop would let a fourth arrive too, and the exact
  // unordered match would then fail.
  ASSERT_TRUE(test::iterateMainUntil([&] { return server_.calls().size() >= 3; }));
  test::drainMain();
  // Each notification goes out over the bus on its own: their order there is not fixed.
  std::vector<std::string> posted;
  for (const auto& call : server_.calls()) posted.push_back(call["summary"].get<std::string>() + ": " + call["body"].get<std::string>());
  EXPECT_THAT(posted, UnorderedElementsAre("Download complete: report.pdf", "Download failed: Connection lost",
                                           "Download complete: Saved to Downloads"));
  // The failed download's empty file does not stay behind; the finished one's does.
  EXPECT_TRUE(fs::exists(harness_.downloads / "report.pdf"));
  EXPECT_FALSE(fs::exists(harness_.downloads / "report (1).pdf"));
  // One line per download: the failed one's late "finished" is not reported again.
  const auto log = coordinatorLog();
  // Exactly two lines are expected: one for id 1 and the "unknown" one for id 99. The late finish
  // of id 2 adds none.
  EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& line) { return line.starts_with("Download finished: "); }), 2);
  EXPECT_THAT(log, ::testing::Contains("Download finished: unknown"));
}

}  // namespace
}  // namespace pelk
