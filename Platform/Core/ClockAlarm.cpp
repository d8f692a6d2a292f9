#include "Platform/Core/ClockAlarm.h"

#include <utility>

#include "Platform/Core/CancellationError.h"
#include "Platform/Core/Clock.h"
#include "Platform/Core/MainExecutor.h"

namespace pelk::core {

ClockAlarm::~ClockAlarm() { cancel(); }

void ClockAlarm::set(std::shared_ptr<Clock> clock, Duration deadline, std::function<void()> fire) {
  cancel();
  fire_ = std::move(fire);
  sleep_ = spawnDetached(mainExecutor(), [clock = std::move(clock), deadline, alarm = std::weak_ptr(self_),
                                          setting = setting_] { return ring(clock, deadline, alarm, setting); });
}

void ClockAlarm::cancel() {
  ++setting_;
  if (sleep_) sleep_->cancel();
  sleep_.reset();
  fire_ = nullptr;
}

awaitable<void> ClockAlarm::ring(std::shared_ptr<Clock> clock, Duration deadline, std::weak_ptr<ClockAlarm*> alarm,
                                 std::uint64_t setting) {
  try {
    co_await clock->sleepUntil(deadline);
  } catch (const CancellationError&) {
    co_return;
  }
  // On the main executor, where the alarm is set, cancelled and destroyed: it is either whole
  // here or gone. Cancelling the sleep does not stop a clock that has already woken it (the test
  // clock resumes such a sleep normally): the setting tells whether this sleep is still the
  // alarm's, or was replaced or cancelled in between.
  const std::shared_ptr<ClockAlarm*> owner = alarm.lock();
  if (!owner || (*owner)->setting_ != setting) co_return;
  ClockAlarm& self = **owner;
  self.sleep_.reset();
  const std::function<void()> fire = std::exchange(self.fire_, nullptr);
  if (fire) fire();  // may set the alarm again, or destroy it: nothing of it is touched after
}

}  // namespace pelk::core
