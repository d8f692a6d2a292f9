/*
 * Tests the logger on two fronts: a compile-time format check that rejects arguments that don't
 * fit their conversions, and a runtime path that renders each argument with its privacy, hands
 * records to installed sinks and writes lines to standard error. Every test logs through one
 * lazily built Logger, and LogCapture objects install and remove sinks for their lifetime; whether
 * debug is enabled depends on a sink being installed. Tests whose outcome an environment switch
 * would change either skip when it is set or run in a child process, since the private switch is
 * read once per process.
 */
#include <glib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Core/LogFormat.h"
#include "Platform/Core/LogOutput.h"
#include "Platform/Core/Logger.h"
#include "Tests/Support/LogCapture.h"

using namespace pelk::core;
using pelk::test::LogCapture;
using testing::ElementsAre;
using testing::MatchesRegex;

namespace {

// The compile-time check: each of these formats would fail to compile as a logger call.
using detail::checkLogFormat;
using detail::LogFormatProblem;
// A failing static_assert stops this file compiling, so these cases are checked on every build
// without running any test.
static_assert(checkLogFormat<const char*, int>("Keychain save failed for %s: %d") == LogFormatProblem::none);
static_assert(checkLogFormat<std::string, long, std::size_t, double, bool>("%{public}s %ld %lu %f %d") ==
              LogFormatProblem::none);
static_assert(checkLogFormat<int, unsigned>("%ld %llu %%") == LogFormatProblem::none);  // widening is lossless
static_assert(checkLogFormat<std::string>("%d") == LogFormatProblem::argumentMismatch);
static_assert(checkLogFormat<int>("%s") == LogFormatProblem::argumentMismatch);
static_assert(checkLogFormat<long>("%d") == LogFormatProblem::argumentMismatch);  // 64 bits into "%d"
static_assert(checkLogFormat<int>("%lu") == LogFormatProblem::argumentMismatch);  // signed into unsigned
static_assert(checkLogFormat<double>("%ld") == LogFormatProblem::argumentMismatch);
// A char is rejected for "%d" even though printf would promote it to int.
static_assert(checkLogFormat<char>("%d") == LogFormatProblem::argumentMismatch);
static_assert(checkLogFormat<int>("%d of %d") == LogFormatProblem::tooFewArguments);
static_assert(checkLogFormat<int, int>("%d") == LogFormatProblem::tooManyArguments);
// Conversions outside the supported set, such as "%x", a precision like "%.2f" or a lone trailing
// percent, count as unknown rather than mismatched.
static_assert(checkLogFormat<int>("%x") == LogFormatProblem::unknownConversion);
static_assert(checkLogFormat<double>("%.2f") == LogFormatProblem::unknownConversion);
static_assert(checkLogFormat<>("100%") == LogFormatProblem::unknownConversion);

// Made on first use, not while the program starts: the process-exit test needs the logger's
// settings read late in its child process.
const Logger& logger() {
  // Initialising a function-local static is thread-safe, so the first call may come from any of
  // the threads of the multi-thread test.
  static const Logger instance("com.pelk.desktop", "LoggerTests");
  return instance;
}

// One format with its arguments, and the text expected with the private switch off and on.
struct PrivacyCase {
  const char* format;
  std::vector<LogArgument> arguments;
  std::string hidden;  // switch off
  std::string shown;   // PELK_LOG_PRIVATE=1
};

TEST(Logger, RendersArgumentsWithTheirPrivacy) {
  const char* none = nullptr;
  const std::string key = "com.pelk.desktop.authToken";
  // Plain "%s" and "%@" default to private, "%{public}" always prints, numbers default to public
  // unless marked "%{private}"; a null C string renders as "(null)" only when shown. The integer
  // cases sit at the limits of size_t and int64_t.
  const std::vector<PrivacyCase> cases = {
      {"token %s", {makeLogArgument("abc")}, "token <private>", "token abc"},
      {"path %{public}s", {makeLogArgument("/tmp/x")}, "path /tmp/x", "path /tmp/x"},
      {"object %@", {makeLogArgument("x")}, "object <private>", "object x"},
      {"object %{public}@", {makeLogArgument("x")}, "object x", "object x"},
      {"null %s", {makeLogArgument(none)}, "null <private>", "null (null)"},
      {"status %d", {makeLogArgument(-25300)}, "status -25300", "status -25300"},
      {"pid %{private}d", {makeLogArgument(42)}, "pid <private>", "pid 42"},
      {"size %lu", {makeLogArgument(std::size_t{18446744073709551615u})}, "size 18446744073709551615",
       "size 18446744073709551615"},
      {"min %ld", {makeLogArgument(std::int64_t{-9223372036854775807 - 1})}, "min -9223372036854775808",
       "min -9223372036854775808"},
      {"flag %d", {makeLogArgument(true)}, "flag 1", "flag 1"},
      {"zoom %f", {makeLogArgument(1.1)}, "zoom 1.100000", "zoom 1.100000"},
      {"delay %fs", {makeLogArgument(0.5f)}, "delay 0.500000s", "delay 0.500000s"},
      {"100%% of %{public}s", {makeLogArgument("it")}, "100% of it", "100% of it"},
      {"Keychain save failed for %s: %d",
       {makeLogArgument(key), makeLogArgument(-34018)},
       "Keychain save failed for <private>: -34018", "Keychain save failed for com.pelk.desktop.authToken: -34018"},
  };
  for (const auto& c : cases) {
    // The third argument selects the shown rendering, so each case is checked both ways, with its
    // format as the failure label.
    EXPECT_EQ(renderLogMessage(c.format, c.arguments, false), c.hidden) << c.format;
    EXPECT_EQ(renderLogMessage(c.format, c.arguments, true), c.shown) << c.format;
  }
}

// Every level reaches the sink in call order with its subsystem and category; std::string,
// string_view, a char array and a literal all render through "%{public}s", while an unmarked "%s"
// is hidden even at error level.
TEST(Logger, SinkReceivesLevelNamesAndRenderedTextOfEveryArgumentType) {
  LogCapture capture;
  const std::string owned = "owned";
  const std::string_view view = "view";
  char buffer[16] = "buffer";
  logger().debug("queued %ld", 3L);
  logger().info("%{public}s %{public}s %{public}s %{public}s", owned, view, buffer, "literal");
  logger().notice("%u %lu %d", 7u, std::size_t{8}, short{-9});
  logger().error("failed: %s", owned);
  logger().fault("zoom %f", 2.0);
  // A second Logger with its own subsystem and category reaches the same sink, so each record
  // carries its own origin.
  Logger("com.apple.runtime-issues", "Realtime").fault("%{public}s", "Issue reported");

  const auto records = capture.records();
  EXPECT_THAT(records,
              ElementsAre(LogRecord{LogLevel::debug, "com.pelk.desktop", "LoggerTests", "queued 3"},
                          LogRecord{LogLevel::info, "com.pelk.desktop", "LoggerTests", "owned view buffer literal"},
                          LogRecord{LogLevel::notice, "com.pelk.desktop", "LoggerTests", "7 8 -9"},
                          LogRecord{LogLevel::error, "com.pelk.desktop", "LoggerTests", "failed: <private>"},
                          LogRecord{LogLevel::fault, "com.pelk.desktop", "LoggerTests", "zoom 2.000000"},
                          LogRecord{LogLevel::fault, "com.apple.runtime-issues", "Realtime", "Issue reported"}));
}

TEST(Logger, RemovedSinkHearsNothingAndSinksSeeAllThreads) {
  {
    LogCapture capture;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([t] {
        for (int i = 0; i < 50; ++i) logger().info("thread %d line %d", t, i);
      });
    }
    for (auto& thread : threads) thread.join();
    // 4 threads of 50 lines each give 200 messages, all of which must reach the one capture.
    EXPECT_EQ(capture.messages("LoggerTests").size(), 200u);
  }
  LogCapture after;
  {
    // Installed after `after` and destroyed at once: removing it must unregister only itself and
    // leave `after` listening.
    LogCapture removed;
  }
  logger().info("after %d", 1);
  EXPECT_THAT(after.messages("LoggerTests"), ElementsAre("after 1"));
}

TEST(Logger, DebugIsEnabledForSinksOnly) {
  const char* domains = std::getenv("G_MESSAGES_DEBUG");
  // A non-empty G_MESSAGES_DEBUG could enable debug without any sink and defeat the first
  // expectation.
  if (domains != nullptr && *domains != '\0') GTEST_SKIP() << "G_MESSAGES_DEBUG is set in this environment";
  EXPECT_FALSE(logger().isEnabled(LogLevel::debug));
  EXPECT_TRUE(logger().isEnabled(LogLevel::info));
  LogCapture capture;
  // Installing a capture turns debug on for as long as it lives.
  EXPECT_TRUE(logger().isEnabled(LogLevel::debug));
}

// Points standard error at a file for the life of the object.
class StandardErrorRedirect {
 public:
  // The temporary file takes standard error's descriptor through dup2, while the original is kept
  // in saved_ for restoring.
  StandardErrorRedirect() : file_(std::tmpfile()), saved_(::dup(STDERR_FILENO)) {
    ::dup2(fileno(file_), STDERR_FILENO);
  }
  ~StandardErrorRedirect() {
    // Restored before the file closes, so standard error never refers to a closed descriptor.
    restore();
    std::fclose(file_);
  }
  // Restores standard error first, so nothing written after this call lands in the file, then
  // rewinds and reads the whole file in 512-byte chunks.
  std::string contents() {
    restore();
    std::rewind(file_);
    std::string text;
    char chunk[512];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, file_)) > 0;) text.append(chunk, n);
    return text;
  }

 private:
  void restore() {
    // saved_ is -1 once restored, so contents() followed by the destructor restores only once.
    if (saved_ < 0) return;
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
  }
  // Owns the temporary file that receives standard error.
  FILE* file_;
  // Duplicate of the original standard error descriptor, or -1 once it is back in place.
  int saved_;
};

TEST(Logger, WritesOneLinePerMessageToStandardErrorAndNeverThroughGLog) {
  if (g_log_writer_is_journald(STDERR_FILENO)) GTEST_SKIP() << "standard error is the journal here";
  const char* domains = std::getenv("G_MESSAGES_DEBUG");
  if (domains != nullptr && *domains != '\0') GTEST_SKIP() << "G_MESSAGES_DEBUG is set in this environment";
  // What G_DEBUG=fatal-criticals and fatal-warnings do to messages that pass through g_log.
  const GLogLevelFlags oldFatal =
      g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_FATAL_MASK | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING));
  // Only the three logger calls below run while standard error points at the file.
  StandardErrorRedirect redirect;
  logger().error("Download failed for %{public}s: %s", "/tmp/a.zip", "disk full");
  logger().fault("fault %d", 1);
  logger().debug("not shown %d", 2);
  const std::string written = redirect.contents();
  // The fatal mask goes back before the expectations run, so later tests see the old settings.
  g_log_set_always_fatal(oldFatal);

  std::vector<std::string> lines;
  std::istringstream stream(written);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  // Date, time to the millisecond, then one space.
  const std::string time = R"(^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3} )";
  // Had a line passed through g_log as a warning or critical, the fatal mask would have ended the
  // process; the unmarked "%s" argument shows as <private> beside the public path, and the debug
  // call writes nothing.
  EXPECT_THAT(lines, ElementsAre(MatchesRegex(time + R"(ERROR \[com\.pelk\.desktop:LoggerTests\] Download failed )"
                                                     R"(for /tmp/a\.zip: <private>$)"),
                                 MatchesRegex(time + R"(FAULT \[com\.pelk\.desktop:LoggerTests\] fault 1$)")));
}

// The switch is read once per process, so the check runs in a fresh child process.
TEST(LoggerDeathTest, PrivateSwitchShowsPrivateArguments) {
  // The threadsafe style re-runs the test binary for the child instead of forking a process with
  // threads, so the child's logger is built only after setenv.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::setenv("PELK_LOG_PRIVATE", "1", 1);
        LogCapture capture;
        logger().info("%s and %{private}d", "secret", 7);
        const bool shown = capture.messages("LoggerTests") == std::vector<std::string>{"secret and 7"};
        std::_Exit(shown ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
