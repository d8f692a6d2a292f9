#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Core/ClockAlarm.h"
#include "Platform/Core/MainExecutor.h"
#include "Tests/Support/ManualClock.h"
#include "Tests/Support/RunMain.h"

namespace pelk::test {
namespace {

using core::Duration;
using namespace std::chrono_literals;

// Runs `step` once, from GLib's default main context, at the loop's first turn after `clock` has
// reached `moment`. Its priority is above the main executor's queue, so when the clock wakes a
// sleep due at `moment` the step runs after that waking and before the woken sleep resumes (its
// resumption is a job queued on the main executor), as any GLib source of the application's may.
class GapProbe {
 public:
  GapProbe(std::shared_ptr<ManualClock> clock, Duration moment, std::function<void()> step)
      : clock_(std::move(clock)), moment_(moment), step_(std::move(step)) {
    static GSourceFuncs funcs = {
        [](GSource* source, gint* timeout) -> gboolean {
          *timeout = -1;
          return probeOf(source).due();
        },
        [](GSource* source) -> gboolean { return probeOf(source).due(); },
        [](GSource* source, GSourceFunc, gpointer) -> gboolean {
          GapProbe& probe = probeOf(source);
          probe.ran_ = true;
          probe.step_();
          return G_SOURCE_REMOVE;
        },
        nullptr, nullptr, nullptr};
    source_ = g_source_new(&funcs, sizeof(Source));
    reinterpret_cast<Source*>(source_)->probe = this;
    g_source_set_priority(source_, G_PRIORITY_HIGH);
    g_source_attach(source_, g_main_context_default());
  }
  ~GapProbe() {
    g_source_destroy(source_);
    g_source_unref(source_);
  }
  GapProbe(const GapProbe&) = delete;
  GapProbe& operator=(const GapProbe&) = delete;

  bool ran() const noexcept { return ran_; }

 private:
  struct Source {
    GSource source;
    GapProbe* probe;
  };
  static GapProbe& probeOf(GSource* source) { return *reinterpret_cast<Source*>(source)->probe; }
  bool due() const { return !ran_ && clock_->now() >= moment_; }

  std::shared_ptr<ManualClock> clock_;
  Duration moment_;
  std::function<void()> step_;
  bool ran_ = false;
  GSource* source_ = nullptr;
};

// Each call by name, with the clock's time in seconds as it ran.
using Calls = std::vector<std::pair<std::string, double>>;

// An alarm set for 1 s is set again (or cancelled) after the clock has woken its sleep but before
// that sleep resumes: the old sleep must not run the new call at the old deadline, nor take the
// alarm's new sleep away; only the last setting runs, once, at its own deadline.
TEST(ClockAlarm, ASettingMadeWhileTheOldSleepResumesRunsAtItsOwnDeadlineOnly) {
  struct Setting {
    const char* call;  // null: the alarm is cancelled
    Duration deadline;
  };
  struct Case {
    const char* name;
    std::vector<Setting> inGap;
    bool pendingAfterGap;
    Calls calls;
  };
  for (const Case& c : {
           Case{"set again", {{"second", 5s}}, true, {{"second", 5.0}}},
           Case{"set twice more", {{"second", 5s}, {"third", 3s}}, true, {{"third", 3.0}}},
           Case{"set again, then cancelled", {{"second", 5s}, {nullptr, {}}}, false, {}},
       }) {
    SCOPED_TRACE(c.name);
    runMain([&c]() -> core::awaitable<void> {
      const auto clock = std::make_shared<ManualClock>();
      Calls calls;
      core::ClockAlarm alarm;
      const auto set = [&](const std::string& name, Duration deadline) {
        alarm.set(clock, deadline, [&calls, &clock, name] { calls.emplace_back(name, core::toSeconds(clock->now())); });
      };
      set("first", 1s);
      std::optional<std::size_t> sleepsInGap;
      const GapProbe probe(clock, 1s, [&] {
        sleepsInGap = clock->pendingSleeps();
        for (const Setting& setting : c.inGap) {
          if (setting.call) {
            set(setting.call, setting.deadline);
          } else {
            alarm.cancel();
          }
        }
      });
      co_await clock->advanceTo(1s);
      EXPECT_TRUE(probe.ran());
      EXPECT_EQ(sleepsInGap, std::optional<std::size_t>(0)) << "the clock had woken the sleep";
      EXPECT_EQ(calls, Calls{}) << "a replaced call ran at the old deadline";
      EXPECT_EQ(alarm.pending(), c.pendingAfterGap);
      co_await clock->advanceTo(10s);
      EXPECT_EQ(calls, c.calls);
      EXPECT_FALSE(alarm.pending());
    });
  }
}

}  // namespace
}  // namespace pelk::test
