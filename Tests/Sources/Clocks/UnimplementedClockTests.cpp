/*
 * Tests UnimplementedClock, which wraps a clock and forwards now, minimumResolution and sleepUntil
 * to it. On each use it also reports an issue through whatever reporters are in scope. It records
 * the source location where it was made, and every report carries that location rather than the
 * place of the use. Reporters are put in force around an async operation with withIssueReporters,
 * and LoggingReporter keeps the reports so a test can read them back.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "Sources/Clocks/ImmediateClock.h"
#include "Sources/Clocks/TestClock.h"
#include "Sources/Clocks/UnimplementedClock.h"
#include "Sources/IssueReporting/IssueReporters.h"
#include "Tests/Sources/Clocks/ReportLog.h"
#include "Tests/Sources/Clocks/SerialRun.h"

using namespace std::chrono_literals;
using namespace pelk::core;
using pelk::clocks::ImmediateClock;
using pelk::clocks::TestClock;
using pelk::clocks::UnimplementedClock;
using pelk::test::runSerial;

using UnimplementedClockTest = pelk::test::SerialExecutorTest;

// Reports are made where the clock was made: the caller's line, or this library's own fixed
// place for the form that takes only a name.
TEST(UnimplementedClock, RecordsWhereItWasMade) {
  // The clock is made on the next line, whose number the default location argument captures.
  const auto line = __LINE__ + 1;
  const auto unimplemented = UnimplementedClock<>::unimplemented();
  EXPECT_EQ(unimplemented.name(), "Clock");
  // The file ID is the caller's file as its last folder and name, without extension.
  EXPECT_EQ(unimplemented.location().fileID, "Clocks/UnimplementedClockTests");
  EXPECT_EQ(unimplemented.location().line, static_cast<std::uint64_t>(line));

  // Given only a name, the clock keeps a fixed location inside the library's own
  // UnimplementedClock file instead of the caller's.
  const UnimplementedClock<> named("Timer");
  EXPECT_EQ(named.name(), "Timer");
  EXPECT_EQ(named.location().fileID, "Clocks/UnimplementedClock");
  EXPECT_EQ(named.location().line, 163u);
  EXPECT_EQ(named.location().column, 16u);

  const auto wrappingLine = __LINE__ + 1;
  const UnimplementedClock<> wrapping(std::make_shared<TestClock<>>());
  EXPECT_EQ(wrapping.name(), "Clock");
  EXPECT_EQ(wrapping.location().line, static_cast<std::uint64_t>(wrappingLine));
}

TEST_F(UnimplementedClockTest, ForwardsEveryUseToTheWrappedClock) {
  runSerial([]() -> awaitable<void> {
    // Every use is also reported (the next test checks how): here the reports go to a log that
    // nothing reads.
    const pelk::test::LoggingReporter reporter;
    auto use = []() -> awaitable<void> {
      // The base starts at 4 s, yet the wrapper's first reading has offset 0, and then it moves by
      // the same 1 s the base is advanced.
      auto base = std::make_shared<TestClock<>>(TestClock<>::Instant{4s});
      base->setMinimumResolution(2ms);
      const UnimplementedClock<> clock(base, "Base");
      EXPECT_EQ(clock.minimumResolution(), 2ms);
      EXPECT_EQ(clock.now().rawValue.offset, 0s);
      co_await base->advance(1s);
      EXPECT_EQ(clock.now().rawValue.offset, 1s);

      // Made from a name and a start instant, the clock wraps an immediate clock starting at 7 s.
      // Its sleep returns at once with `now` moved to the deadline.
      const UnimplementedClock<> immediate("Immediate", ImmediateClock<>::Instant{7s});
      const auto later = immediate.now().advanced(3s);
      co_await immediate.sleepUntil(later);
      EXPECT_EQ(immediate.now(), later);
    };
    std::vector<pelk::issue_reporting::IssueReporter> reporters{reporter};
    // The reporters are in force only while `use` runs, and the scoped operation is awaited as a
    // moved value.
    auto scoped = pelk::issue_reporting::withIssueReporters(std::move(reporters), use);
    co_await std::move(scoped);
  });
}

// Every use reports "Unimplemented: NAME.member" where the clock was made, each time anew, and
// still forwards.
TEST_F(UnimplementedClockTest, ReportsEveryUseWhereTheClockWasMade) {
  runSerial([]() -> awaitable<void> {
    const pelk::test::LoggingReporter reporter;
    const auto line = __LINE__ + 1;
    // Every report below must carry this line, where the clock was made, not the lines of the
    // uses.
    const UnimplementedClock<> clock("Timer", ImmediateClock<>::Instant{0s});
    auto use = [&clock]() -> awaitable<void> {
      (void)clock.now();
      (void)clock.now();
      (void)clock.minimumResolution();
      // Reading `now` to build the deadline is a use too, so it adds the fourth report. `advanced`
      // works on the instant and adds none, and sleepUntil reports under the member name `sleep`.
      const auto deadline = clock.now().advanced(1s);
      co_await clock.sleepUntil(deadline);
    };
    std::vector<pelk::issue_reporting::IssueReporter> reporters{reporter};
    auto scoped = pelk::issue_reporting::withIssueReporters(std::move(reporters), use);
    co_await std::move(scoped);
    std::vector<std::string> messages;
    for (const auto& report : reporter.log->taken()) {
      messages.push_back(report.message.value_or("<none>"));
      EXPECT_EQ(report.fileID, "Clocks/UnimplementedClockTests");
      EXPECT_EQ(report.line, static_cast<std::uint64_t>(line));
    }
    const std::vector<std::string> expected{"Unimplemented: Timer.now", "Unimplemented: Timer.now",
                                            "Unimplemented: Timer.minimumResolution", "Unimplemented: Timer.now",
                                            "Unimplemented: Timer.sleep"};
    EXPECT_EQ(messages, expected);
  });
}
