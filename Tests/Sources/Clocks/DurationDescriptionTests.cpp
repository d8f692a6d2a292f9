/*
 * Checks the text that durationDescription produces for a table of durations, and the full text of
 * runTimeoutMessage.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <string>
#include <vector>

#include "Sources/Clocks/DurationDescription.h"
#include "Sources/Clocks/RunTimeoutMessage.h"

using namespace std::chrono_literals;
using pelk::clocks::durationDescription;
using pelk::core::Duration;

TEST(DurationDescription, WritesExactSecondsWithAtLeastOneFractionalDigit) {
  struct Case {
    Duration duration;
    std::string expected;
  };
  // The cases cover zero, whole and fractional seconds, single nanoseconds, negatives, and both
  // ends of the representation. The minimum's magnitude is one greater than the maximum's, and it
  // still has to print every digit: -9223372036854775808 ns becomes "-9223372036.854775808".
  const std::vector<Case> cases = {
      {0ns, "0.0 seconds"},
      {1s, "1.0 seconds"},
      {100ms, "0.1 seconds"},
      {1500ms, "1.5 seconds"},
      {90s, "90.0 seconds"},
      {1ns, "0.000000001 seconds"},
      {123456789ns, "0.123456789 seconds"},
      {-2500ms, "-2.5 seconds"},
      {-1ns, "-0.000000001 seconds"},
      {Duration(std::numeric_limits<Duration::rep>::min()), "-9223372036.854775808 seconds"},
      {Duration(std::numeric_limits<Duration::rep>::max()), "9223372036.854775807 seconds"},
  };
  for (const auto& c : cases) {
    // Each failure is labelled with the text that was expected, so a failing case can be
    // identified.
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(durationDescription(c.duration), c.expected);
  }
}

TEST(RunTimeoutMessage, NamesTheTimeoutTwice) {
  // The 100ms duration appears twice in the message, each time as "0.1 seconds", the same text
  // durationDescription gives it in the table above.
  EXPECT_EQ(pelk::clocks::runTimeoutMessage(100ms),
            "Expected all sleeps to finish, but some are still suspending after 0.1 seconds.\n\n"
            "There are sleeps suspending. This could mean you are not advancing the test clock far enough for your "
            "feature to execute its logic, or there could be a bug in your feature's logic.\n\n"
            "You can also increase the timeout of 'run' to be greater than 0.1 seconds.");
}
