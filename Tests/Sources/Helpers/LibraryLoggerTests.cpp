/*
 * Tests the library logging layer from the message type outward. It covers the level enumeration
 * and its raw values, a LibraryLogMessage's text and JSON forms, and how the LibraryLogger front
 * end fills in the call site, system, level and timestamp. It also checks how task-local context
 * from withLoggerContext merges into each record across suspensions and threads, the trace
 * wrapper, and the OS-log back end's level mapping. Most tests log into a RecordingLogger and read
 * its records back afterwards, and record() supplies one fixed message from which the literal
 * expected strings below are derived.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include <boost/asio/thread_pool.hpp>

#include "Platform/Core/Logger.h"
#include "Platform/Core/Task.h"
#include "Sources/Helpers/JSONObject.h"
#include "Sources/Helpers/LibraryLogger.h"
#include "Sources/Helpers/LibraryLoggerTaskLocal.h"
#include "Sources/Helpers/OSLogLibraryLogger.h"
#include "Sources/Helpers/Trace.h"
#include "Sources/Helpers/WithLoggerContext.h"
#include "Tests/Sources/Helpers/AnyJSONPrinting.h"
#include "Tests/Sources/Helpers/RecordingLogger.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/RunMain.h"

namespace pelk::helpers {
namespace {

using ::testing::ElementsAre;
using ::testing::Field;

// Every field is fixed so expected texts can be spelled out: the fileID keeps its .cpp suffix,
// which description() leaves out while the JSON form keeps it verbatim.
LibraryLogMessage record(JSONObject context = {}) {
  return LibraryLogMessage{"Realtime",
                           LibraryLogLevel::debug,
                           "text",
                           "Realtime/RealtimeClientV2.cpp",
                           "connect",
                           42,
                           1714566645.123,  // 2024-05-01T12:30:45.123 UTC
                           std::move(context)};
}

// A raw value is the level's position in the list below, 0 for verbose up to 3 for error; values
// outside that range give nullopt rather than being clamped.
TEST(LibraryLogLevel, RawValuesAndTexts) {
  const std::vector<std::pair<LibraryLogLevel, std::string_view>> levels = {
      {LibraryLogLevel::verbose, "verbose"},
      {LibraryLogLevel::debug, "debug"},
      {LibraryLogLevel::warning, "warning"},
      {LibraryLogLevel::error, "error"},
  };
  // The vector's order is the mapping under test, because the loop index itself is passed as the
  // raw value.
  for (std::size_t raw = 0; raw < levels.size(); ++raw) {
    EXPECT_EQ(libraryLogLevel(static_cast<std::int64_t>(raw)), levels[raw].first);
    EXPECT_EQ(description(levels[raw].first), levels[raw].second);
  }
  EXPECT_EQ(libraryLogLevel(4), std::nullopt);
  EXPECT_EQ(libraryLogLevel(-1), std::nullopt);
}

// The one-line form is timestamp, [level], [system], [file.function:line], then the text. Context
// goes on a second line with keys sorted: "b" is given before "a" but printed after it, objects
// separate entries with ", " and arrays are printed compactly as [1,"x"].
TEST(LibraryLogMessage, DescriptionIsOneLineUnlessThereIsAContext) {
  EXPECT_EQ(record().description(),
            "2024-05-01T12:30:45.123 [debug] [Realtime] [Realtime/RealtimeClientV2.connect:42] text");
  EXPECT_EQ(record({{"b", JSONArray{1, "x"}}, {"a", nullptr}}).description(),
            "2024-05-01T12:30:45.123 [debug] [Realtime] [Realtime/RealtimeClientV2.connect:42] text\n"
            R"(context: ["a": null, "b": [1,"x"]])");
  // A fileID with no dot is used whole before the function name, giving Realtime/Client.connect.
  auto withoutDot = record();
  withoutDot.fileID = "Realtime/Client";
  EXPECT_EQ(withoutDot.description(),
            "2024-05-01T12:30:45.123 [debug] [Realtime] [Realtime/Client.connect:42] text");
}

// Encoding uses the field names, the level as its raw integer (debug is 1) and the timestamp as a
// double, and decoding that JSON must give back an equal message.
TEST(LibraryLogMessage, CodesUnderItsFieldNamesAndRefusesWhatIsMissingOrWrong) {
  const auto message = record({{"requestID", "r1"}});
  const AnyJSON json = AnyJSON::from(message);
  EXPECT_EQ(json, AnyJSON(JSONObject{{"system", "Realtime"},
                                     {"level", 1},
                                     {"message", "text"},
                                     {"fileID", "Realtime/RealtimeClientV2.cpp"},
                                     {"function", "connect"},
                                     {"line", 42},
                                     {"timestamp", 1714566645.123},
                                     {"additionalContext", JSONObject{{"requestID", "r1"}}}}));
  EXPECT_EQ(json.decode<LibraryLogMessage>(), message);

  // Each entry is a single bad field: a level out of range (4) or not whole (1.5), a negative
  // line, a line or timestamp given as text, or a context that is an array instead of an object.
  const std::vector<std::pair<std::string, AnyJSON>> broken = {
      {"level", AnyJSON(4)}, {"level", AnyJSON(1.5)}, {"line", AnyJSON(-1)},
      {"line", AnyJSON("42")}, {"timestamp", AnyJSON("now")}, {"additionalContext", AnyJSON(JSONArray{})},
  };
  for (const auto& [key, value] : broken) {
    SCOPED_TRACE(key + " = " + value.description());
    // A fresh copy of the valid object on each pass keeps exactly one field wrong at a time;
    // erasing the key afterwards shows that every one of these fields is also required.
    JSONObject object = *json.objectIfPresent();
    object[key] = value;
    EXPECT_THROW(AnyJSON(object).decode<LibraryLogMessage>(), core::DecodingError);
    object.erase(key);
    EXPECT_THROW(AnyJSON(object).decode<LibraryLogMessage>(), core::DecodingError);
  }
}

TEST(LibraryLogger, RecordsTheCallersLocationAndSystem) {
  RecordingLogger logger;
  // Read before logging, so the record's timestamp must be at least this value.
  const auto before = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  // Points at the warning call on the next line, which is where the record's line must come from.
  const std::uint64_t line = __LINE__ + 1;
  logger.warning("careful", {{"k", 1}});
  // The error overload takes a closure that builds the message; calls must end at 1, so it is
  // evaluated exactly once.
  int calls = 0;
  logger.error([&] {
    ++calls;
    return std::string("built");
  });
  const auto records = logger.records();
  ASSERT_EQ(records.size(), 2u);
  // System and fileID come from this test file's path, with the extension dropped from the fileID.
  EXPECT_EQ(records[0].system, "Helpers");
  EXPECT_EQ(records[0].fileID, "Helpers/LibraryLoggerTests");
  EXPECT_EQ(records[0].line, line);
  EXPECT_THAT(records[0].function, ::testing::HasSubstr("TestBody"));
  EXPECT_EQ(records[0].level, LibraryLogLevel::warning);
  EXPECT_EQ(records[0].message, "careful");
  EXPECT_EQ(records[0].additionalContext, (JSONObject{{"k", 1}}));
  EXPECT_GE(records[0].timestamp, before);
  EXPECT_EQ(records[1].level, LibraryLogLevel::error);
  EXPECT_EQ(records[1].message, "built");
  EXPECT_EQ(calls, 1);
}

// The system is the first non-empty slash-separated piece: a leading slash is skipped
// ("/Realtime/X" gives Realtime), and "" or "//" give an empty system.
TEST(LibraryLogger, SystemIsTheFirstPieceOfTheFileIdentifier) {
  const std::vector<std::pair<std::string_view, std::string>> cases = {
      {"Realtime/RealtimeClientV2", "Realtime"},
      {"Client", "Client"},
      {"", ""},
      {"/Realtime/X", "Realtime"},
      {"//", ""},
  };
  for (const auto& [fileID, system] : cases) {
    SCOPED_TRACE(std::string(fileID));
    EXPECT_EQ(LibraryLogger::makeRecord(LibraryLogLevel::debug, "m", {}, LogCallSite{fileID, "f", 1}).system, system);
  }
}

// For a key present in both, the task context wins: "a" stays 1 rather than the call's 2, and "b"
// from the call is added. Once the scope ends, only the call's own context is recorded.
TEST(LibraryLogger, TaskContextIsMergedOverTheCallersContext) {
  RecordingLogger logger;
  withLoggerContext({{"a", 1}}, [&] { logger.debug("inside", {{"a", 2}, {"b", 3}}); });
  logger.debug("after", {{"a", 2}});
  const auto records = logger.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].additionalContext, (JSONObject{{"a", 1}, {"b", 3}}));
  EXPECT_EQ(records[1].additionalContext, (JSONObject{{"a", 2}}));
}

// The inner scope overrides "step" but keeps "request", each scope's values revert when it ends,
// and nothing is left in the task-local context once the outer scope returns.
TEST(LibraryLogger, NestedContextsAccumulateAndRevertAcrossSuspensions) {
  RecordingLogger logger;
  test::runMain([&]() -> core::awaitable<void> {
    auto outer = withLoggerContext({{"request", "r1"}, {"step", "outer"}}, [&]() -> core::awaitable<void> {
      auto inner = withLoggerContext({{"step", "inner"}}, [&]() -> core::awaitable<void> {
        // Posting back to the executor forces a real suspension, so the inner record shows the
        // context surviving a resume, not just a direct call.
        auto executor = co_await core::asio::this_coro::executor;
        co_await core::asio::post(executor, core::asio::use_awaitable);
        logger.debug("inner");
      });
      co_await std::move(inner);
      logger.debug("outer");
    });
    co_await std::move(outer);
    logger.debug("none");
  });
  const auto records = logger.records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].additionalContext, (JSONObject{{"request", "r1"}, {"step", "inner"}}));
  EXPECT_EQ(records[1].additionalContext, (JSONObject{{"request", "r1"}, {"step", "outer"}}));
  EXPECT_EQ(records[2].additionalContext, JSONObject{});
  EXPECT_TRUE(LibraryLoggerTaskLocal::context().get().empty());
}

// Each task keeps its own context while many of them hop between pool threads at once.
TEST(LibraryLogger, ContextsFollowTheirTasksAcrossThreads) {
  // Sixteen tasks each log 8 hops plus "done", so 144 records are expected, 9 per task.
  RecordingLogger logger;
  core::asio::thread_pool pool(4);
  constexpr int tasks = 16;
  test::runMain([&]() -> core::awaitable<void> {
    std::vector<core::Task<void>> running;
    for (int i = 0; i < tasks; ++i) {
      auto operation = [&logger, &pool, i]() -> core::awaitable<void> {
        auto inner = withLoggerContext({{"task", i}}, [&logger, &pool]() -> core::awaitable<void> {
          for (int hop = 0; hop < 8; ++hop) {
            auto onPool = [&logger, hop]() -> core::awaitable<void> {
              // The call's "task" of -1 must lose to the task context's id. A record keeping -1
              // fails the range check below, and one carrying another task's id makes the per-task
              // counts unequal.
              logger.debug("hop", {{"task", -1}, {"hop", hop}});
              co_return;
            };
            // runOn runs this child coroutine on a pool thread, and its record must still carry
            // the outer task's id.
            co_await core::runOn(pool.get_executor(), std::move(onPool));
            co_await core::yield();
          }
          logger.debug("done");
        });
        co_await std::move(inner);
      };
      running.push_back(core::spawn(pool.get_executor(), std::move(operation)));
    }
    for (auto& task : running) co_await task.value();
  });
  // Joins the pool's threads before the records are read.
  pool.join();
  const auto records = logger.records();
  ASSERT_EQ(records.size(), static_cast<std::size_t>(tasks * 9));
  std::vector<int> perTask(tasks, 0);
  for (const auto& r : records) {
    const auto task = r.additionalContext.at("task").intValue();
    ASSERT_TRUE(task && *task >= 0 && *task < tasks) << r.description();
    ++perTask[static_cast<std::size_t>(*task)];
  }
  for (int count : perTask) EXPECT_EQ(count, 9);
}

// trace logs "begin", then "end", or "error: " plus the exception's text, all at debug level. The
// error is rethrown, and the call site recorded is the caller's file, not the trace helper's.
TEST(LibraryLogger, TraceLogsBeginAndEndOrTheError) {
  auto logger = std::make_shared<RecordingLogger>();
  const int value = test::runMain([&]() -> core::awaitable<int> {
    auto traced = trace(logger, []() -> core::awaitable<int> { co_return 7; });
    co_return co_await std::move(traced);
  });
  EXPECT_EQ(value, 7);
  EXPECT_THROW(test::runMain([&]() -> core::awaitable<void> {
                 auto traced = trace(logger, []() -> core::awaitable<void> {
                   throw std::runtime_error("boom");
                   // The co_return makes the lambda a coroutine, so the throw reaches the caller
                   // through the awaited result.
                   co_return;
                 });
                 co_await std::move(traced);
               }),
               std::runtime_error);
  const auto records = logger->records();
  std::vector<std::string> messages;
  for (const auto& r : records) {
    messages.push_back(r.message);
    EXPECT_EQ(r.level, LibraryLogLevel::debug);
    EXPECT_EQ(r.fileID, "Helpers/LibraryLoggerTests");
  }
  EXPECT_THAT(messages, ElementsAre("begin", "end", "begin", "error: boom"));

  // Without a logger the operation just runs.
  EXPECT_EQ(test::runMain([]() -> core::awaitable<int> {
              auto traced = trace(nullptr, []() -> core::awaitable<int> { co_return 3; });
              co_return co_await std::move(traced);
            }),
            3);
}

// Maps verbose to info, debug to debug, warning to notice and error to error. The written text is
// the full description(), so the context value "shown" appears in the log.
TEST(OSLogLibraryLogger, WritesTheDescriptionAtTheMatchingLogLevel) {
  test::LogCapture capture;
  const OSLogLibraryLogger logger(core::Logger("com.pelk.test", "LibraryLog"));
  const std::vector<std::pair<LibraryLogLevel, core::LogLevel>> levels = {
      {LibraryLogLevel::verbose, core::LogLevel::info},
      {LibraryLogLevel::debug, core::LogLevel::debug},
      {LibraryLogLevel::warning, core::LogLevel::notice},
      {LibraryLogLevel::error, core::LogLevel::error},
  };
  std::vector<core::LogRecord> expected;
  for (const auto& [level, logLevel] : levels) {
    auto message = record({{"token", "shown"}});
    message.level = level;
    logger.log(message);
    expected.push_back({logLevel, "com.pelk.test", "LibraryLog", message.description()});
  }
  std::vector<core::LogRecord> seen;
  // Only this logger's category is kept, since the capture can also receive records from other
  // loggers.
  for (const auto& r : capture.records()) {
    if (r.category == "LibraryLog") seen.push_back(r);
  }
  EXPECT_EQ(seen, expected);
}

}  // namespace
}  // namespace pelk::helpers
