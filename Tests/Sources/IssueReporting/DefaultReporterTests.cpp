/*
 * Tests the issue reporters. The default reporter writes issues and caught errors as fault records
 * under the runtime-issues subsystem and expected ones as info records under its own subsystem;
 * when the preview variable is "1" it prints a single line to standard output instead. The
 * breakpoint reporter writes location lines to standard error when no debugger is attached, and
 * the fatal-error reporter ends the process. LogCapture collects log records for one scope, and
 * issueRecords keeps just the two issue subsystems. ScopedVariable pins environment variables so
 * each case sees a known setting.
 */
#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Platform/Core/LogRecord.h"
#include "Sources/IssueReporting/IssueReporter.h"
#include "Sources/IssueReporting/_BreakpointReporter.h"
#include "Sources/IssueReporting/_DefaultReporter.h"
#include "Sources/IssueReporting/_FatalErrorReporter.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/BuildTreePath.h"

using namespace pelk::issue_reporting;
using pelk::core::LogLevel;
using pelk::core::LogRecord;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

// The logged texts are the point of these tests: show private arguments (read by the logger at
// its first message, which no test has sent before main).
const bool privateArgumentsShown = ::setenv("PELK_LOG_PRIVATE", "1", 1) == 0;

const SourceLocation channel{"Realtime/RealtimeChannelV2", "/src/Sources/Realtime/RealtimeChannelV2.cpp", 42, 7};

std::exception_ptr diskFull() { return std::make_exception_ptr(std::runtime_error("disk full")); }

// Sets (or removes) an environment variable for one scope.
class ScopedVariable {
 public:
  // Saves any previous value before changing it; a null value unsets the variable.
  ScopedVariable(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  // Puts the saved value back, or unsets the variable if there was none, so a setting does not
  // leak into later tests.
  ~ScopedVariable() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Filters to the two issue subsystems, because the capture also receives the library's other log
// records.
std::vector<LogRecord> issueRecords(const pelk::test::LogCapture& capture) {
  std::vector<LogRecord> records;
  for (auto& record : capture.records()) {
    if (record.subsystem == "com.apple.runtime-issues" ||
        record.subsystem == _DefaultReporter::expectedIssuesSubsystem) {
      records.push_back(record);
    }
  }
  return records;
}

LogRecord fault(std::string text) { return {LogLevel::fault, "com.apple.runtime-issues", "Realtime", std::move(text)}; }
LogRecord expected(std::string text) {
  return {LogLevel::info, std::string(_DefaultReporter::expectedIssuesSubsystem), "Realtime", std::move(text)};
}

int mainProgramMarker() { return 0; }

}  // namespace

// Severity does not change the record, since warning and error both give a fault. A missing or
// empty message becomes "Issue reported". Errors read "Caught error: " plus the exception's text,
// followed by ": " and the message when one is given. Expected issues are logged at info level,
// with "Issue expected" as the default text.
TEST(DefaultReporter, OutsideTestsIssuesAreRuntimeWarningsInTheLog) {
  ASSERT_TRUE(privateArgumentsShown);
  // Removing the preview variable makes the reporter take the logging path instead of printing.
  const ScopedVariable noPreviews("XCODE_RUNNING_FOR_PREVIEWS", nullptr);
  struct Case {
    const char* name;
    std::function<void(const _DefaultReporter&)> report;
    LogRecord record;
  };
  const std::vector<Case> cases = {
      {"message", [](auto& r) { r.reportIssue("Subscribe before connecting", IssueSeverity::error, channel); },
       fault("Subscribe before connecting")},
      {"warning alike", [](auto& r) { r.reportIssue("Subscribe before connecting", IssueSeverity::warning, channel); },
       fault("Subscribe before connecting")},
      {"no message", [](auto& r) { r.reportIssue(std::nullopt, IssueSeverity::error, channel); },
       fault("Issue reported")},
      {"empty message", [](auto& r) { r.reportIssue("", IssueSeverity::error, channel); }, fault("Issue reported")},
      {"unrated", [](auto& r) { IssueReporter(r).reportIssue("unrated", channel); }, fault("unrated")},
      {"error", [](auto& r) { r.reportError(diskFull(), std::nullopt, channel); }, fault("Caught error: disk full")},
      {"error and message", [](auto& r) { r.reportError(diskFull(), "saving", channel); },
       fault("Caught error: disk full: saving")},
      {"expected issue", [](auto& r) { r.expectIssue(std::nullopt, channel); }, expected("Issue expected")},
      {"expected issue with message", [](auto& r) { r.expectIssue("known", channel); }, expected("known")},
      {"expected error", [](auto& r) { r.expectError(diskFull(), "saving", channel); },
       expected("Caught error: disk full: saving")},
  };
  const _DefaultReporter reporter;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new capture for each case lets ElementsAre demand exactly one record per report.
    const pelk::test::LogCapture capture;
    c.report(reporter);
    EXPECT_THAT(issueRecords(capture), ElementsAre(c.record));
  }
}

// A message closure is evaluated once per report, so two reports must count 2 evaluations.
TEST(DefaultReporter, EvaluatesTheMessageOncePerReport) {
  const ScopedVariable noPreviews("XCODE_RUNNING_FOR_PREVIEWS", nullptr);
  int evaluations = 0;
  const IssueMessage message([&]() -> std::optional<std::string> {
    ++evaluations;
    return "costly";
  });
  const pelk::test::LogCapture capture;
  _DefaultReporter().reportIssue(message, IssueSeverity::error, channel);
  _DefaultReporter().reportError(diskFull(), message, channel);
  EXPECT_EQ(evaluations, 2);
}

// Only the value "1" switches to printing, while "0" and an empty value still log. A printed line
// has no "Issue reported" substitute, so a missing message leaves the text after "42: " empty.
TEST(DefaultReporter, PreviewsGetALineOnStandardOutputInstead) {
  struct Case {
    const char* value;
    std::optional<std::string> message;
    std::string output;  // empty: the report is logged
  };
  const std::vector<Case> cases = {
      {"1", "Subscribe before connecting", "🟣 Realtime/RealtimeChannelV2:42: Subscribe before connecting\n"},
      {"1", std::nullopt, "🟣 Realtime/RealtimeChannelV2:42: \n"},
      {"0", "Subscribe before connecting", ""},
      {"", "Subscribe before connecting", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const ScopedVariable previews("XCODE_RUNNING_FOR_PREVIEWS", c.value);
    const pelk::test::LogCapture capture;
    testing::internal::CaptureStdout();
    _DefaultReporter().reportIssue(c.message ? IssueMessage(*c.message) : IssueMessage(), IssueSeverity::error,
                                   channel);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.output);
    // Each report produces either a printed line or one log record, never both.
    EXPECT_EQ(issueRecords(capture).size(), c.output.empty() ? 1u : 0u);
  }
  const ScopedVariable previews("XCODE_RUNNING_FOR_PREVIEWS", "1");
  testing::internal::CaptureStdout();
  _DefaultReporter().reportError(diskFull(), std::nullopt, channel);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "🟣 Realtime/RealtimeChannelV2:42: Caught error: disk full\n");
}

// By default _dso is the base of the image containing this test program, found through dladdr on a
// local function. Once an image exporting swiftUIImageMarker is loaded, new reporters use that
// image's base instead.
TEST(DefaultReporter, AttributesWarningsToALoadedSwiftUIImageElseTheMainProgram) {
  Dl_info mainInfo{};
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&mainProgramMarker), &mainInfo), 0);
  EXPECT_EQ(_DefaultReporter()._dso.value, mainInfo.dli_fbase);
  EXPECT_EQ(_DefaultReporter::mainExecutableHeader(), mainInfo.dli_fbase);

  void* image = dlopen(pelk::test::buildTreePath(PELK_SWIFTUI_IMAGE_PATH).c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(image, nullptr) << dlerror();
  void* marker = dlsym(image, "swiftUIImageMarker");
  ASSERT_NE(marker, nullptr);
  Dl_info imageInfo{};
  ASSERT_NE(dladdr(marker, &imageInfo), 0);
  EXPECT_EQ(_DefaultReporter()._dso.value, imageInfo.dli_fbase);
  // Unloads the image so later tests see only the main program again.
  dlclose(image);
}

// Needs no debugger attached; each report then writes one "file:line: text" line to standard
// error, using the same default and error texts as the log.
TEST(BreakpointReporter, WithoutADebuggerWritesTheLocationLineOnly) {
  ASSERT_FALSE(_BreakpointReporter::debuggerAttached()) << "run without a debugger";
  testing::internal::CaptureStderr();
  _BreakpointReporter().reportIssue(std::nullopt, IssueSeverity::warning, channel);
  _BreakpointReporter().reportIssue("misuse", IssueSeverity::error, channel);
  _BreakpointReporter().reportError(diskFull(), "saving", channel);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Realtime/RealtimeChannelV2:42: Issue reported\n"
            "Realtime/RealtimeChannelV2:42: misuse\n"
            "Realtime/RealtimeChannelV2:42: Caught error: disk full: saving\n");
}

// The fatal reporter ends the process even for warning severity, printing the text with the full
// path and line. Wrapping it in IssueReporter and reporting an error is fatal too.
TEST(FatalErrorReporterDeathTest, EndsTheProcessWithTheTextAndLocation) {
  EXPECT_DEATH(_FatalErrorReporter().reportIssue("misuse", IssueSeverity::warning, channel),
               "Fatal error: misuse at /src/Sources/Realtime/RealtimeChannelV2.cpp:42");
  EXPECT_DEATH(IssueReporter(_FatalErrorReporter()).reportError(diskFull(), std::nullopt, channel),
               "Fatal error: Caught error: disk full at ");
}
