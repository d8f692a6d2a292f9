/*
 * Drives ProcessStopper against a scripted process on a fake clock, so timing is exact and no real
 * process is signalled. TestStopClock moves only when the stopper pauses. ScriptedProcess records
 * each signal with the clock time and ends a scripted delay after TERM or KILL. Each row checks
 * the outcome, the signals sent in order, and that the stop stays within the two grace periods.
 */
#include "Tools/launchctl/ProcessStopper.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace pelk::launchctl {
namespace {

using namespace std::chrono_literals;
using Outcome = ProcessStopper::Outcome;

// Time that passes only when the stopper pauses.
class TestStopClock : public StopClock {
 public:
  // Starts at the clock's epoch, so elapsed() reads 0 until the first pause.
  std::chrono::steady_clock::time_point now() override { return now_; }
  // A pause adds the full duration at once, so a loop of 50 ms polls reaches 5000 ms after exactly
  // 100 pauses.
  void pause(std::chrono::milliseconds duration) override { now_ += duration; }
  std::chrono::milliseconds elapsed() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(now_ - std::chrono::steady_clock::time_point{});
  }

 private:
  std::chrono::steady_clock::time_point now_{};
};

// A process that ends a given time after a given signal (or never), seen through the test clock.
class ScriptedProcess : public ProcessControl {
 public:
  ScriptedProcess(TestStopClock& clock, bool goneAtStart, std::optional<std::chrono::milliseconds> endsAfterTerm,
                  std::optional<std::chrono::milliseconds> endsAfterKill)
      : clock_(clock), goneAtStart_(goneAtStart), endsAfterTerm_(endsAfterTerm), endsAfterKill_(endsAfterKill) {}

  // Signalling a process that is already gone returns false and records nothing. This is why
  // gone_before_term expects no signals.
  bool signal(const ProcessIdentity&, int signal) override {
    if (isGone({})) return false;
    signals.push_back(signal == SIGTERM ? "TERM@" + std::to_string(clock_.elapsed().count())
                                        : "KILL@" + std::to_string(clock_.elapsed().count()));
    const auto& delay = signal == SIGTERM ? endsAfterTerm_ : endsAfterKill_;
    // Only an earlier end replaces the current one. For ends_on_term_too_late, TERM at 0 sets
    // 6000. KILL at 5000 with 10 ms gives 5010, which is earlier, so the process ends at 5010.
    if (delay && (!endsAt_ || clock_.elapsed() + *delay < *endsAt_)) endsAt_ = clock_.elapsed() + *delay;
    return true;
  }

  // Gone from the start, or once the clock reaches the scripted end. An end of exactly 5000 ms
  // counts as gone at 5000, which is the just-in-time row.
  bool isGone(const ProcessIdentity&) override { return goneAtStart_ || (endsAt_ && clock_.elapsed() >= *endsAt_); }

  std::vector<std::string> signals;

 private:
  TestStopClock& clock_;
  bool goneAtStart_;
  std::optional<std::chrono::milliseconds> endsAfterTerm_;
  std::optional<std::chrono::milliseconds> endsAfterKill_;
  // Unset until a signal with a scripted delay arrives; a process with none runs for ever.
  std::optional<std::chrono::milliseconds> endsAt_;
};

struct StopCase {
  const char* name;
  friend void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }
  bool goneAtStart;
  std::optional<std::chrono::milliseconds> endsAfterTerm;
  std::optional<std::chrono::milliseconds> endsAfterKill;
  Outcome outcome;
  std::vector<std::string> signals;
};

class ProcessStopperTest : public ::testing::TestWithParam<StopCase> {};

TEST_P(ProcessStopperTest, TermThenKillAfterTheGraceAndNeverWaitsUnbounded) {
  TestStopClock clock;
  ScriptedProcess process(clock, GetParam().goneAtStart, GetParam().endsAfterTerm, GetParam().endsAfterKill);
  // KILL is due 5 s after TERM. The stopper then gives up 2 s after KILL, so a stop can take 7 s.
  ProcessStopper stopper(process, clock, {.termGrace = 5s, .killGrace = 2s, .pollInterval = 50ms});

  EXPECT_EQ(stopper.stop(ProcessIdentity{4242, 7}), GetParam().outcome);
  EXPECT_EQ(process.signals, GetParam().signals);
  // Allows 100 ms, two poll intervals, past the two grace periods.
  EXPECT_LE(clock.elapsed(), 7s + 100ms);
}

INSTANTIATE_TEST_SUITE_P(
    Processes, ProcessStopperTest,
    ::testing::Values(StopCase{"gone_before_term", true, std::nullopt, std::nullopt, Outcome::stopped, {}},
                      StopCase{"ends_on_term", false, 120ms, std::nullopt, Outcome::stopped, {"TERM@0"}},
                      StopCase{"ends_on_term_just_in_time", false, 5000ms, std::nullopt, Outcome::stopped, {"TERM@0"}},
                      StopCase{"ignores_term", false, std::nullopt, 10ms, Outcome::killed, {"TERM@0", "KILL@5000"}},
                      StopCase{"ends_on_term_too_late", false, 6000ms, 10ms, Outcome::killed, {"TERM@0", "KILL@5000"}},
                      StopCase{"survives_kill", false, std::nullopt, std::nullopt, Outcome::stillRunning,
                               {"TERM@0", "KILL@5000"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pelk::launchctl
