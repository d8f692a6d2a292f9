// gioAsync against real GIO calls: reading a file and reading a pipe that stays empty until the
// test writes to it, so a call can be caught while it runs.
#include "Platform/Core/GioAsync.h"

#include <gio/gunixinputstream.h>
#include <glib-unix.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "Platform/Core/GlobalExecutor.h"
#include "Platform/Core/MainExecutor.h"
#include "Platform/Core/Task.h"
#include "Tests/Support/MainLoopWait.h"
#include "Tests/Support/RunMain.h"

namespace pelk::test {
namespace {

using core::awaitable;
using core::CancellationError;
using core::GErrorOwner;
using core::GioError;
using core::GObjectRef;
using ::testing::HasSubstr;

// What the test saw of one call.
struct Seen {
  // The flags are atomic because the start and finish lambdas can run on a pool thread while the
  // test thread reads them, or polls them through iterateMainUntil.
  std::atomic<bool> started{false};
  // Tells whether the cancellable handed to start was already cancelled when the call began; only
  // loadContents records this, and only the already-cancelled test checks it.
  std::atomic<bool> startedCancelled{false};
  std::atomic<bool> finished{false};
  std::atomic<bool> finishedOnMainThread{false};
};

// The whole contents of a file, through g_file_load_contents_async.
awaitable<std::string> loadContents(GFile* file, Seen& seen) {
  // Both lambdas hold this pointer, so the Seen must outlive the GIO call and its callback; each
  // test declares its Seen before running the task and waits for the task to end.
  Seen* record = &seen;
  // The cancellable, callback and data come from gioAsync and must go to the GIO call unchanged,
  // or GIO's completion never reaches gioAsync and cancelling the task cannot stop the call.
  auto start = [file, record](GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
    record->started = true;
    // Read before the GIO call starts, so a task cancelled beforehand is seen here; GIO then
    // completes the call with a cancellation error.
    record->startedCancelled = g_cancellable_is_cancelled(cancellable);
    g_file_load_contents_async(file, cancellable, callback, data);
  };
  auto finish = [record](GObject* source, GAsyncResult* result, GError** error) {
    record->finished = true;
    // The first test expects true here for a task run through runMain.
    record->finishedOnMainThread = core::MainExecutor::isCurrent();
    char* contents = nullptr;
    gsize length = 0;
    // On failure GIO fills error; the empty string returned then does not reach the task, which
    // gets a GioError instead, as the missing-file case shows.
    if (!g_file_load_contents_finish(G_FILE(source), result, &contents, &length, nullptr, error)) return std::string();
    // The length is taken from GIO rather than searching for a terminator, so embedded NUL bytes
    // are kept; the buffer is GIO's and must be released with g_free.
    std::string text(contents, length);
    g_free(contents);
    return text;
  };
  co_return co_await core::gioAsync<std::string>(std::move(start), std::move(finish));
}

// Up to 64 bytes from a stream, through g_input_stream_read_bytes_async.
awaitable<std::string> readSome(GInputStream* stream, Seen& seen) {
  Seen* record = &seen;
  auto start = [stream, record](GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
    record->started = true;
    // On a pipe the read waits until some data is written, then returns what is there, up to 64
    // bytes: writing "after" gives a 5-byte result.
    g_input_stream_read_bytes_async(stream, 64, G_PRIORITY_DEFAULT, cancellable, callback, data);
  };
  auto finish = [record](GObject* source, GAsyncResult* result, GError** error) {
    record->finished = true;
    GBytes* bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, error);
    // NULL means failure with error set; end of stream gives an empty GBytes, not NULL.
    if (!bytes) return std::string();
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    // g_bytes_get_data may give NULL for an empty buffer, which std::string cannot take even with
    // size 0.
    std::string text(data ? data : "", size);
    g_bytes_unref(bytes);
    return text;
  };
  co_return co_await core::gioAsync<std::string>(std::move(start), std::move(finish));
}

// Gives each test an empty pipe, read through a GInputStream, and a small file in a folder of its
// own.
class GioAsyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    GErrorOwner error;
    // The read end goes to the stream, which closes it when its last reference is dropped; the
    // write end stays a raw descriptor that TearDown closes.
    ASSERT_TRUE(g_unix_open_pipe(fds, FD_CLOEXEC, error.out())) << error.message();
    pipeIn_ = GObjectRef<GInputStream>::adopt(g_unix_input_stream_new(fds[0], TRUE));
    pipeOut_ = fds[1];

    // The process id keeps test processes that run at once out of each other's folders; TearDown
    // removes the whole folder.
    const auto folder = std::filesystem::temp_directory_path() / ("pelk-gio-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    path_ = folder / "contents.txt";
    std::ofstream(path_) << "line one\nline two\n";
  }

  void TearDown() override {
    // The check skips the close when SetUp failed before the pipe was opened, leaving pipeOut_ at
    // -1.
    if (pipeOut_ >= 0) close(pipeOut_);
    std::filesystem::remove_all(path_.parent_path());
  }

  void writeToPipe(const std::string& text) {
    // A failed ASSERT here ends only this helper, not the calling test.
    ASSERT_EQ(write(pipeOut_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }

  GObjectRef<GFile> file(const std::filesystem::path& path) const {
    // adopt takes over the new reference g_file_new_for_path returns, without adding one.
    return GObjectRef<GFile>::adopt(g_file_new_for_path(path.c_str()));
  }

  std::filesystem::path path_;
  GObjectRef<GInputStream> pipeIn_;
  int pipeOut_ = -1;
};

TEST_F(GioAsyncTest, TheValueMadeInsideTheCallbackReachesTheTask) {
  Seen seen;
  const auto source = file(path_);
  const std::string contents = runMain([&]() -> awaitable<std::string> { co_return co_await loadContents(source.get(), seen); });
  EXPECT_EQ(contents, "line one\nline two\n");
  EXPECT_TRUE(seen.finishedOnMainThread);
}

TEST_F(GioAsyncTest, ErrorsReachTheTaskAsGioErrorOrAsWhatFinishThrew) {
  // GIO's own error.
  Seen seen;
  const auto missing = file(path_.parent_path() / "missing.txt");
  try {
    runMain([&]() -> awaitable<std::string> { co_return co_await loadContents(missing.get(), seen); });
    ADD_FAILURE() << "no error";
  } catch (const GioError& error) {
    EXPECT_TRUE(error.matches(G_IO_ERROR, G_IO_ERROR_NOT_FOUND)) << error.what();
    EXPECT_THAT(error.what(), HasSubstr("missing.txt"));
    // A local file error carries no remote name.
    EXPECT_EQ(error.remoteName(), "");
  }

  // An error of the finish function's own, thrown from inside GIO's callback.
  writeToPipe("not a number");
  GInputStream* stream = pipeIn_.get();
  EXPECT_THROW(runMain([stream]() -> awaitable<int> {
                 auto start = [stream](GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
                   g_input_stream_read_bytes_async(stream, 64, G_PRIORITY_DEFAULT, cancellable, callback, data);
                 };
                 // Throws even when the read succeeded; the exception must reach runMain as
                 // itself, not wrapped as a GioError.
                 auto finish = [](GObject* source, GAsyncResult* result, GError** error) -> int {
                   GBytes* bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, error);
                   if (bytes) g_bytes_unref(bytes);
                   throw std::invalid_argument("not a number");
                 };
                 co_return co_await core::gioAsync<int>(std::move(start), std::move(finish));
               }),
               std::invalid_argument);
}

TEST_F(GioAsyncTest, AnAlreadyCancelledTaskStartsTheCallCancelledAndGetsCancellationError) {
  Seen seen;
  const auto source = file(path_);
  EXPECT_THROW(runMain([&]() -> awaitable<std::string> {
                 // Cancelled before the call: start still runs, but with a cancelled cancellable,
                 // so the task gets CancellationError and not the file.
                 core::TaskContext::current().cancel();
                 co_return co_await loadContents(source.get(), seen);
               }),
               CancellationError);
  EXPECT_TRUE(seen.started);
  EXPECT_TRUE(seen.startedCancelled);
}

TEST_F(GioAsyncTest, CancellingTheTaskCancelsTheRunningCall) {
  Seen seen;
  GInputStream* stream = pipeIn_.get();
  auto reader = core::spawn(core::mainExecutor(), [stream, &seen]() -> awaitable<std::string> {
    co_return co_await readSome(stream, seen);
  });
  // Runs the main loop until start has run; the pipe is empty, so the read stays pending.
  ASSERT_TRUE(iterateMainUntil([&] { return seen.started.load(); }));
  EXPECT_FALSE(reader.isFinished()) << "the pipe is empty: the read must still be waiting";

  // Cancelling makes GIO end the pending read; seen.finished shows finish still ran, and the task
  // still ends with CancellationError.
  reader.cancel();
  EXPECT_THROW(runMain([&]() -> awaitable<std::string> { co_return co_await reader.value(); }), CancellationError);
  EXPECT_TRUE(seen.finished);

  // The cancelled read took nothing: what is written now is there for the next one.
  writeToPipe("after");
  Seen next;
  // The next read gets all five bytes, so the cancelled read consumed none of them.
  EXPECT_EQ(runMain([&]() -> awaitable<std::string> { co_return co_await readSome(stream, next); }), "after");
}

TEST_F(GioAsyncTest, ACallThatFinishedBeforeTheCancellationKeepsItsValue) {
  Seen seen;
  GInputStream* stream = pipeIn_.get();
  auto reader = core::spawn(core::mainExecutor(), [stream, &seen]() -> awaitable<std::string> {
    co_return co_await readSome(stream, seen);
  });
  ASSERT_TRUE(iterateMainUntil([&] { return seen.started.load(); }));
  writeToPipe("in time");
  // The callback has run; the task has not resumed yet (it resumes through its executor).
  ASSERT_TRUE(iterateMainUntil([&] { return seen.finished.load(); }));
  // The cancellation comes after finish produced "in time" but before the task resumed, and the
  // value is kept.
  reader.cancel();
  EXPECT_EQ(runMain([&]() -> awaitable<std::string> { co_return co_await reader.value(); }), "in time");
}

TEST_F(GioAsyncTest, ATaskOnThePoolStartsTheCallThereAndResumesThere) {
  Seen seen;
  // Written first, so the read on the pool completes at once.
  writeToPipe("from the pool");
  GInputStream* stream = pipeIn_.get();
  struct Threads {
    std::thread::id before;
    std::thread::id after;
    // Starts true so the check below fails if the task never records where it resumed.
    bool afterOnMain = true;
  };
  const auto mainThread = std::this_thread::get_id();
  const Threads threads = runMain([&]() -> awaitable<Threads> {
    auto task = core::spawn(core::globalExecutor(), [stream, &seen]() -> awaitable<Threads> {
      Threads seenThreads;
      seenThreads.before = std::this_thread::get_id();
      const std::string text = co_await readSome(stream, seen);
      EXPECT_EQ(text, "from the pool");
      seenThreads.after = std::this_thread::get_id();
      seenThreads.afterOnMain = core::MainExecutor::isCurrent();
      co_return seenThreads;
    });
    co_return co_await task.value();
  });
  EXPECT_NE(threads.before, mainThread);
  // After the read the task is still off the main thread and off the main executor.
  EXPECT_NE(threads.after, mainThread);
  EXPECT_FALSE(threads.afterOnMain);
  EXPECT_TRUE(seen.finished);
}

}  // namespace
}  // namespace pelk::test
