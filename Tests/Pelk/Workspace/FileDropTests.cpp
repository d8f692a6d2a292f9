// Files dropped onto the page: what is read, what the page receives and in which order.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Pelk/Workspace/DroppedFileReader.h"
#include "Pelk/Workspace/FileDropHandler.h"
#include "Pelk/Workspace/FileDropScripts.h"
#include "Platform/Core/MainExecutor.h"
#include "Platform/Core/UTF8.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/RunMain.h"
#include "Tests/Support/TemporaryHome.h"

namespace pelk {
namespace {

namespace fs = std::filesystem;
using core::awaitable;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The shared size cap. The log expected for over.bin, which is limit + 1 bytes, reads 52428801, so
// the cap here is 52428800 bytes.
constexpr std::uint64_t limit = DroppedFileReader::sizeLimit;

// Binary mode keeps embedded NUL and "\r\n" bytes as given. The temporary stream is flushed and
// closed at the end of the statement, so the file is complete before the next line runs.
void writeFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A file of `size` bytes that takes no room (all NUL, which is text).
void writeSparse(const fs::path& path, std::uint64_t size) {
  // Creating the file empty and then resizing it extends it with zero bytes without writing them,
  // so a limit-sized file costs neither disk space nor write time.
  writeFile(path, "");
  fs::resize_file(path, size);
}

// Each test gets a fresh temporary home and captured logs. log_ uses the same "FileDropOverlay"
// category that dropLog filters on, so everything the reader logs through log_ is read back.
class DropFiles : public ::testing::Test {
 protected:
  fs::path at(const std::string& name) const { return home_.root() / name; }
  std::vector<std::string> dropLog() const { return logs_.messages("FileDropOverlay"); }

  test::TemporaryHome home_;
  test::LogCapture logs_;
  core::Logger log_{"com.pelk.desktop", "FileDropOverlay"};
};

// Eleven paths go in and five records come out. The records keep the input order, and every path
// that is not read drops out of the list silently.
TEST_F(DropFiles, ReadsRegularFilesOnlyAndAtMostOneBytePastTheLimit) {
  // exact.bin (limit bytes) is read and over.bin (limit + 1) is only counted, which pins the
  // boundary to "greater than the limit".
  writeSparse(at("exact.bin"), limit);
  writeSparse(at("over.bin"), limit + 1);
  writeFile(at("empty.txt"), "");
  writeFile(at("image.png"), std::string("\x89PNG\r\n\x1a\n\xff", 9));
  writeFile(at("nul.txt"), std::string("a\0b", 3));
  writeFile(at("notes.md"), "# Plan\nä\n");
  fs::create_directory(at("folder"));
  ASSERT_EQ(mkfifo(at("pipe").c_str(), 0600), 0);  // nobody writes: a blocking open would never return
  // A link to a regular file is followed, and its record carries the link's name rather than the
  // target's.
  fs::create_symlink(at("notes.md"), at("link-to-notes"));
  fs::create_symlink(at("pipe"), at("link-to-pipe"));
  fs::create_symlink(at("folder"), at("link-to-folder"));

  // The result holds the read files and a count of files skipped for size. Five of the paths
  // (missing, folder, pipe and the two links to them) are neither read nor counted.
  const auto collection = DroppedFileReader::read(
      {at("exact.bin"), at("over.bin"), at("missing.txt"), at("folder"), at("pipe"), at("link-to-pipe"),
       at("link-to-folder"), at("empty.txt"), at("image.png"), at("nul.txt"), at("link-to-notes")},
      log_);

  std::vector<json> records;
  for (const auto& file : collection.files) {
    json record = file.toJSON();
    // Cuts any content longer than 64 characters down to a marker, so the limit-sized exact.bin
    // compares as "(long)" instead of its whole content.
    if (record["content"].get<std::string>().size() > 64) record["content"] = "(long)";
    records.push_back(record);
  }
  // notes.md is 10 bytes: "# Plan\n" is 7, "ä" is 2 and the last newline is 1. NUL stays text.
  // Content that is not valid UTF-8 comes back base64 with a contentEncoding key, which text
  // records lack.
  EXPECT_THAT(records, ElementsAre(json{{"name", "exact.bin"}, {"content", "(long)"}, {"size", limit}},
                                   json{{"name", "empty.txt"}, {"content", ""}, {"size", 0}},
                                   json{{"name", "image.png"},
                                        {"content", "iVBORw0KGgr/"},
                                        {"size", 9},
                                        {"contentEncoding", "base64"}},
                                   json{{"name", "nul.txt"}, {"content", std::string("a\0b", 3)}, {"size", 3}},
                                   json{{"name", "link-to-notes"}, {"content", "# Plan\nä\n"}, {"size", 10}}));
  // Only over.bin is counted as too large. The unreadable paths are not counted.
  EXPECT_EQ(collection.skippedTooLarge, 1);
  // Paths are logged as "<private>". Five paths go unread but only two "Could not read file" lines
  // are expected, so not every unread path is logged.
  EXPECT_THAT(dropLog(), ElementsAre("Skipped <private> — 52428801 bytes exceeds 50 MB limit",
                                     "Could not read file: <private>", "Could not read file: <private>"));
}

TEST(DroppedFileText, AcceptsWellFormedUTF8WithNULAndRefusesTheRest) {
  struct Case {
    const char* what;
    std::string bytes;
    bool valid;
  };
  // Overlong forms, surrogates and values past U+10FFFF are refused, while NUL is accepted, which
  // is why nul.txt above is returned as text.
  const Case cases[] = {
      {"empty", "", true},
      {"NUL", std::string("\0", 1), true},
      {"two, three and four bytes", "\xc3\xa4\xe2\x82\xac\xf0\x9f\x98\x80", true},
      {"highest scalar U+10FFFF", "\xf4\x8f\xbf\xbf", true},
      {"past U+10FFFF", "\xf4\x90\x80\x80", false},
      {"overlong slash", "\xc0\xaf", false},
      {"overlong three bytes", "\xe0\x80\xaf", false},
      {"surrogate", "\xed\xa0\x80", false},
      {"cut short", "\xe2\x82", false},
      {"lone continuation", "\x80", false},
      {"bad continuation", "\xc3\x28", false},
  };
  // Streaming c.what labels whichever case fails.
  for (const auto& c : cases) EXPECT_EQ(core::isValidUTF8(c.bytes), c.valid) << c.what;
}

// "files" is always present, even as an empty array. skippedTooLarge appears only when it is
// nonzero, and targetDirectory only for a non-empty folder, so "" and nullopt give the same
// payload.
TEST(FileDropPayload, HoldsSkippedCountAndFolderOnlyWhenThereAreAny) {
  const std::vector<DroppedFile> one{DroppedFile::fromBytes("a.txt", "hi")};
  const json file{{"name", "a.txt"}, {"content", "hi"}, {"size", 2}};
  struct Case {
    std::vector<DroppedFile> files;
    long skipped;
    std::optional<std::string> folder;
    json payload;
  };
  const Case cases[] = {
      {one, 0, std::nullopt, {{"files", {file}}}},
      {one, 0, "", {{"files", {file}}}},
      {one, 2, "docs", {{"files", {file}}, {"skippedTooLarge", 2}, {"targetDirectory", "docs"}}},
      {{}, 1, std::nullopt, {{"files", json::array()}, {"skippedTooLarge", 1}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FileDropScripts::filesDroppedPayload(c.files, c.skipped, c.folder), c.payload) << c.payload.dump();
  }
}

// Each coordinate is clamped on its own to [0, width] and [0, height], and fractions survive. For
// example (-1, 1e9) becomes (0, 600) in an 800 by 600 view.
TEST(FileDropPoint, IsClampedToTheViewOnEverySide) {
  using Point = FileDropScripts::Point;
  struct Case {
    Point in, out;
  };
  const Case cases[] = {
      {{120, 75.5}, {120, 75.5}}, {{-3, 50}, {0, 50}},     {{50, -0.5}, {50, 0}},
      {{900, 50}, {800, 50}},     {{50, 700}, {50, 600}}, {{-1, 1e9}, {0, 600}},
  };
  for (const auto& c : cases) {
    const Point clamped = FileDropScripts::clampedPoint(c.in, 800, 600);
    EXPECT_EQ(clamped, c.out) << c.in.x << "," << c.in.y;
  }
}

TEST(FileDropHitTestScript, IsFiveLinesWithShortestNumbersThatShowAFraction) {
  // The script finds the element at the point, walks to its nearest ancestor carrying the folder
  // attribute and returns that value. The "|| null" turns an empty attribute into null as well.
  EXPECT_EQ(FileDropScripts::hitTestScript({120, 75.5}),
            "(() => {\n"
            "    const el = document.elementFromPoint(120.0, 75.5);\n"
            "    const target = el?.closest?.('[data-file-drop-folder-path]');\n"
            "    return target?.getAttribute('data-file-drop-folder-path') || null;\n"
            "})()");
  struct Case {
    double value;
    const char* text;
  };
  // Whole numbers gain ".0", other values use the shortest digits that read back to the same
  // double, and very large values switch to exponent form.
  const Case cases[] = {{0, "0.0"}, {0.1, "0.1"}, {1.0 / 3, "0.3333333333333333"}, {1280, "1280.0"}, {1e21, "1e+21"}};
  for (const auto& c : cases) EXPECT_EQ(FileDropScripts::coordinateText(c.value), c.text);
}

// The page under a drop, in memory: records the scripts and answers the hit-test on a later turn.
class RecordingDropPage final : public FileDropPage {
 public:
  bool isPresent() const override { return present; }
  void deliver(const std::string& script) override { delivered.push_back(script); }
  // Records the script, then posts the answer to the main executor so it arrives on a later turn.
  // The answer is captured by value when asked, so changing it afterwards has no effect. `this` is
  // captured, so the page must outlive the queued task.
  void evaluateHitTest(const std::string& script, HitTestCompletion completion) override {
    hitTests.push_back(script);
    core::MainExecutor::enqueue([completion = std::move(completion), answer = answer, this] {
      // Runs before the completion, which lets a test change state between the question and the
      // answer.
      if (beforeAnswer) beforeAnswer();
      completion(answer);
    });
  }

  // The messages delivered: {"type", "payload"} of each script.
  std::vector<json> messages() const {
    // Each delivered script is this prefix, the JSON message and one closing character. substr
    // drops the prefix and that last character, so a script of prefix length + J + 1 yields the J
    // JSON characters.
    static const std::string prefix = "window.__PELK_BRIDGE__?.receiveFromNative(";
    std::vector<json> result;
    for (const auto& script : delivered) {
      result.push_back(json::parse(script.substr(prefix.size(), script.size() - prefix.size() - 1)));
    }
    return result;
  }

  bool present = true;
  // An empty optional means the page named no folder, so the drop goes to the root.
  HitTestResult answer = std::optional<std::string>();
  std::function<void()> beforeAnswer;
  std::vector<std::string> delivered;
  std::vector<std::string> hitTests;
};

class DropOntoPage : public DropFiles {
 protected:
  // Runs handleDrop to completion inside the main loop and returns its result. The default point
  // lies inside the 800 by 600 view.
  bool drop(std::vector<fs::path> paths, FileDropScripts::Point point = {120, 75.5}) {
    return test::runMain([&]() -> awaitable<bool> {
      // The handler is passed as a shared pointer. OverlayGoneWhileThePageAnswersSendsNoFiles
      // resets handler_ before the answer arrives and expects no filesDropped.
      auto dropping = FileDropHandler::handleDrop(handler_, std::move(paths), point, 800, 600);
      co_return co_await std::move(dropping);
    });
  }

  std::shared_ptr<RecordingDropPage> page_ = std::make_shared<RecordingDropPage>();
  // With 4 as the second argument, the five-byte big.txt below counts as too large, even though
  // the log text still says 50 MB.
  std::shared_ptr<FileDropHandler> handler_ = std::make_shared<FileDropHandler>(page_, 4);
};

// The first message of any drop the page sees, sent before the hit-test is answered.
const json dragEnded{{"type", "nativeDragStateChanged"}, {"payload", {{"isDragging", false}}}};

// With no readable file the drop returns false, yet the page still hears that the drag ended, and
// no hit-test is asked.
TEST_F(DropOntoPage, FolderAloneEndsTheDragAndSendsNothingElse) {
  fs::create_directory(at("folder"));
  EXPECT_FALSE(drop({at("folder")}));
  EXPECT_THAT(page_->messages(), ElementsAre(dragEnded));
  EXPECT_THAT(page_->hitTests, IsEmpty());
  EXPECT_THAT(dropLog(), ElementsAre("No readable files in drop"));
}

TEST_F(DropOntoPage, FilesGoToTheFolderThePageNamesAfterTheDragEnds) {
  fs::create_directory(at("folder"));
  writeFile(at("a.txt"), "abc");
  page_->answer = std::optional<std::string>("docs/drafts");
  // The point (-5, 900) is clamped to (0, 600) before the hit-test, and the page's answer becomes
  // targetDirectory.
  EXPECT_TRUE(drop({at("folder"), at("a.txt")}, {-5, 900}));
  EXPECT_THAT(page_->hitTests, ElementsAre(FileDropScripts::hitTestScript({0, 600})));
  EXPECT_THAT(page_->messages(),
              ElementsAre(dragEnded, json{{"type", "filesDropped"},
                                          {"payload",
                                           {{"files", {{{"name", "a.txt"}, {"content", "abc"}, {"size", 3}}}},
                                            {"targetDirectory", "docs/drafts"}}}}));
  EXPECT_THAT(dropLog(), ElementsAre("Dropped 1 file(s) to web app folder <private> (0 skipped for size)"));
}

// A failed evaluation falls back to the root. The drop still returns true and reports the skipped
// file with an empty file list, unlike the folder-only drop.
TEST_F(DropOntoPage, FilesTooLargeAreStillReportedAndAFailedQueryMeansTheRoot) {
  writeFile(at("big.txt"), "12345");
  page_->answer = FileDropPage::EvaluationError{"TypeError"};
  EXPECT_TRUE(drop({at("big.txt")}));
  EXPECT_THAT(page_->messages(),
              ElementsAre(dragEnded, json{{"type", "filesDropped"},
                                          {"payload", {{"files", json::array()}, {"skippedTooLarge", 1}}}}));
  EXPECT_THAT(dropLog(), ElementsAre("Skipped <private> — 5 bytes exceeds 50 MB limit",
                                     "Failed to resolve drop target directory: <private>",
                                     "Dropped 0 file(s) to web app root (1 skipped for size)"));
}

// With no page there are no messages and no hit-test, but the drop counts as handled and is
// logged.
TEST_F(DropOntoPage, WithoutThePageNothingIsAskedOrSentButTheDropIsLogged) {
  writeFile(at("a.txt"), "abc");
  page_->present = false;
  EXPECT_TRUE(drop({at("a.txt")}));
  EXPECT_THAT(page_->delivered, IsEmpty());
  EXPECT_THAT(page_->hitTests, IsEmpty());
  EXPECT_THAT(dropLog(), ElementsAre("Dropped 1 file(s) to web app root (0 skipped for size)"));
}

// The handler is gone by the time the answer arrives. The drag end was already sent and
// filesDropped never is, yet the log line naming the folder is still written.
TEST_F(DropOntoPage, OverlayGoneWhileThePageAnswersSendsNoFiles) {
  writeFile(at("a.txt"), "abc");
  page_->answer = std::optional<std::string>("docs");
  page_->beforeAnswer = [this] { handler_.reset(); };
  EXPECT_TRUE(drop({at("a.txt")}));
  EXPECT_THAT(page_->messages(), ElementsAre(dragEnded));
  EXPECT_THAT(dropLog(), ElementsAre("Dropped 1 file(s) to web app folder <private> (0 skipped for size)"));
}

// The drag state is delivered synchronously, with no main-loop turn needed.
TEST_F(DropOntoPage, DragStateGoesToThePageAtOnce) {
  handler_->sendDragState(true);
  EXPECT_THAT(page_->messages(),
              ElementsAre(json{{"type", "nativeDragStateChanged"}, {"payload", {{"isDragging", true}}}}));
}

// An empty list returns false with no drag-end message and no log, unlike a drop that holds only
// unreadable paths.
TEST_F(DropOntoPage, EmptyListIsRefusedSilently) {
  EXPECT_FALSE(drop({}));
  EXPECT_THAT(page_->delivered, IsEmpty());
  EXPECT_THAT(dropLog(), IsEmpty());
}

}  // namespace
}  // namespace pelk
