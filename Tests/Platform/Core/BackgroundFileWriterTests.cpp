// The background file writer over the real blocking pool and real files in a throw-away home:
// the order of writes and removals of one file, where steps and reports run, and the bounded
// flush at quit.
#include "Platform/Core/BackgroundFileWriter.h"

#include <glib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "Platform/Core/AtomicFile.h"
#include "Platform/Core/GlobalExecutor.h"
#include "Platform/Core/MainExecutor.h"
#include "Tests/Support/HeldFileWrites.h"
#include "Tests/Support/MainLoopWait.h"
#include "Tests/Support/RunMain.h"
#include "Tests/Support/TemporaryHome.h"

namespace pelk::core {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

std::optional<std::string> contentsOf(const fs::path& file) {
  if (!fs::is_regular_file(file)) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Holds the steps that pass through it until opened; tells when one is held.
class Gate {
 public:
  void pass() {
    std::unique_lock lock(mutex_);
    ++held_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
  }
  // Returns once a step is held (a guard ends a wait that can never end).
  bool waitUntilHeld() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return held_ > 0; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  int held_ = 0;
};

// What the steps did and where, and what the main thread was told, in order.
struct Journal {
  std::mutex mutex;
  std::vector<std::string> steps;        // on the writing threads
  std::vector<std::string> reports;      // on the main thread
  bool stepOnMainThread = false;
  bool reportOffMainThread = false;

  void step(std::string what) {
    std::lock_guard lock(mutex);
    if (MainExecutor::isCurrent()) stepOnMainThread = true;
    steps.push_back(std::move(what));
  }
  std::vector<std::string> stepsSoFar() {
    std::lock_guard lock(mutex);
    return steps;
  }
  bool anyStepOnMainThread() {
    std::lock_guard lock(mutex);
    return stepOnMainThread;
  }
};

class BackgroundFileWriterTest : public ::testing::Test {
 protected:
  // This thread plays the main thread: reports run when it iterates the main context.
  void SetUp() override { g_main_context_acquire(g_main_context_default()); }
  void TearDown() override {
    test::drainMain();
    g_main_context_release(g_main_context_default());
  }

  // Writes `contents` to the file, or removes it; reports what it did. Waits at `gate` first
  // when given one.
  BackgroundFileWriter::Step step(std::optional<std::string> contents, Gate* gate = nullptr) {
    return [journal = journal, contents = std::move(contents), gate](const fs::path& file) -> BackgroundFileWriter::Report {
      if (gate) gate->pass();
      const std::string what = contents ? "write " + *contents : "remove";
      if (contents) {
        AtomicFile::write(file, *contents);
      } else {
        std::error_code ignored;
        fs::remove(file, ignored);
      }
      journal->step(what);
      return [journal, what] {
        if (!MainExecutor::isCurrent()) journal->reportOffMainThread = true;
        journal->reports.push_back(what);
      };
    };
  }

  test::TemporaryHome home;
  const fs::path file = home.root() / "files" / "data.txt";
  const std::shared_ptr<Journal> journal = std::make_shared<Journal>();
};

// Asked while the first step is under way: only the newest ask runs after it, and whatever the
// mix of writes and removals, the file ends as last asked.
TEST_F(BackgroundFileWriterTest, AFileEndsAsLastAskedAndOnlyTheNewestWaitingStepRuns) {
  struct Case {
    const char* what;
    bool fileBefore;
    std::optional<std::string> first;                // the step under way
    std::vector<std::optional<std::string>> asked;   // while it is held; nullopt: remove
    std::optional<std::string> fileAfter;
    std::vector<std::string> run;
  };
  const Case cases[] = {
      {"write, then remove (sign-in, then sign-out)", false, "signed in", {std::nullopt}, std::nullopt,
       {"write signed in", "remove"}},
      {"remove, then write (sign-out, then sign-in)", true, std::nullopt, {"signed in"}, "signed in",
       {"remove", "write signed in"}},
      {"write, remove, write", false, "1", {std::nullopt, "2"}, "2", {"write 1", "write 2"}},
      {"write, write, remove", false, "1", {"2", std::nullopt}, std::nullopt, {"write 1", "remove"}},
      {"remove, write, remove", true, std::nullopt, {"1", std::nullopt}, std::nullopt, {"remove", "remove"}},
      {"a burst of writes costs one more", false, "1", {"2", "3", "4"}, "4", {"write 1", "write 4"}},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.what);
    std::error_code ignored;
    fs::remove_all(file.parent_path(), ignored);
    if (each.fileBefore) AtomicFile::write(file, "before");
    {
      std::lock_guard lock(journal->mutex);
      journal->steps.clear();
    }
    journal->reports.clear();
    BackgroundFileWriter writer(blockingExecutor());

    Gate gate;
    writer.submit(file, step(each.first, &gate));
    ASSERT_TRUE(gate.waitUntilHeld());
    for (const auto& contents : each.asked) writer.submit(file, step(contents));
    gate.open();

    ASSERT_TRUE(test::iterateMainUntil([&] { return journal->reports.size() == each.run.size(); }));
    test::drainMain();
    EXPECT_EQ(contentsOf(file), each.fileAfter);
    EXPECT_EQ(journal->stepsSoFar(), each.run);
    EXPECT_EQ(journal->reports, each.run) << "each step that ran reports once, in order";
  }
  EXPECT_FALSE(journal->anyStepOnMainThread());
  EXPECT_FALSE(journal->reportOffMainThread);
}

// A write that does not finish holds neither the main thread nor the other files.
TEST_F(BackgroundFileWriterTest, AStuckWriteHoldsNeitherTheMainLoopNorOtherFiles) {
  BackgroundFileWriter writer(blockingExecutor());
  const fs::path other = home.root() / "files" / "other.txt";
  Gate gate;
  writer.submit(file, step("stuck", &gate));
  ASSERT_TRUE(gate.waitUntilHeld());

  bool mainJobRan = false;
  MainExecutor::enqueue([&] { mainJobRan = true; });
  writer.submit(other, step("other"));
  ASSERT_TRUE(test::iterateMainUntil([&] { return mainJobRan && journal->reports.size() == 1; }));
  EXPECT_THAT(journal->reports, ElementsAre("write other"));
  EXPECT_EQ(contentsOf(other), "other");
  EXPECT_EQ(contentsOf(file), std::nullopt);

  gate.open();
  ASSERT_TRUE(test::iterateMainUntil([&] { return journal->reports.size() == 2; }));
  EXPECT_EQ(contentsOf(file), "stuck");
  EXPECT_FALSE(journal->anyStepOnMainThread());
  EXPECT_FALSE(journal->reportOffMainThread);
}

// At quit the writer executor may never get to the writes: the flush does them itself, and
// their reports still go to the main executor.
TEST_F(BackgroundFileWriterTest, FlushWritesWhatTheExecutorHasNotRunAndReportsOnTheMainExecutor) {
  // Its executor runs nothing unless asked, and nothing asks it here.
  test::HeldFileWrites held;
  BackgroundFileWriter& writer = *held.writer();
  EXPECT_TRUE(writer.flush(std::chrono::seconds(60))) << "nothing pending";

  const fs::path other = home.root() / "files" / "other.txt";
  AtomicFile::write(other, "to go");
  writer.submit(file, step("1"));
  writer.submit(file, step("2"));
  writer.submit(other, step(std::nullopt));

  EXPECT_TRUE(writer.flush(std::chrono::seconds(60)));
  EXPECT_EQ(contentsOf(file), "2");
  EXPECT_EQ(contentsOf(other), std::nullopt);
  test::drainMain();
  EXPECT_THAT(journal->reports, ::testing::UnorderedElementsAre("write 2", "remove"));
  EXPECT_FALSE(journal->anyStepOnMainThread());
  EXPECT_TRUE(writer.flush(std::chrono::seconds(60))) << "nothing left";
}

// A disk that never answers holds the quit no longer than the bound.
TEST_F(BackgroundFileWriterTest, FlushGivesUpAfterItsBoundOnAWriteThatNeverEnds) {
  BackgroundFileWriter writer(blockingExecutor());
  Gate gate;
  writer.submit(file, step("never", &gate));
  ASSERT_TRUE(gate.waitUntilHeld());
  writer.submit(file, step("after it"));

  const auto bound = std::chrono::milliseconds(50);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(writer.flush(bound));
  EXPECT_GE(std::chrono::steady_clock::now() - start, bound);
  EXPECT_EQ(contentsOf(file), std::nullopt);

  // Lets the stuck step and its flushing thread end before the gate goes; the step asked after
  // it still comes last.
  gate.open();
  EXPECT_TRUE(writer.flush(std::chrono::seconds(60)));
  EXPECT_EQ(contentsOf(file), "after it");
  EXPECT_EQ(journal->stepsSoFar(), (std::vector<std::string>{"write never", "write after it"}));
}

}  // namespace
}  // namespace pelk::core
