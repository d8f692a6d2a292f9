#pragma once

#include <gtkmm/window.h>
#include <sigc++/trackable.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "Platform/Core/ClockAlarm.h"
#include "Platform/Core/Duration.h"

namespace pelk::core {
class Clock;
}

namespace pelk::desktop {

// Gives the heap's free memory back once the client's windows have rested for a while.
//
// Where the heap keeps the web page's frame-sized blocks from frame to frame (core::HeapTuning),
// what the last frames freed would otherwise stay with the process until the next frames reuse
// it: some megabytes from the start's own first frames alone, for as long as the page then rests.
// Once no watched window has drawn a frame for `restPeriod`, `giveBack` runs once (in the client,
// malloc_trim); the next burst of frames faults its blocks in again, on its first frame only.
//
// A frame only notes its time: the alarm, on the replaceable clock, is set once per rest period
// at most, and when it rings early (frames came meanwhile) it is set again for the last frame's
// rest. Nothing runs while the windows rest, after the one call.
//
// Lifetime: watched windows may come and go; their frame clocks' signals are let go with this
// object. Thread-safety: main thread only (GTK, and the alarm's main executor). Time-outs: none.
class IdleHeapTrim : public sigc::trackable {
 public:
  static constexpr core::Duration restPeriod = std::chrono::seconds(1);

  IdleHeapTrim(std::shared_ptr<core::Clock> clock, std::function<void()> giveBack);
  IdleHeapTrim(const IdleHeapTrim&) = delete;
  IdleHeapTrim& operator=(const IdleHeapTrim&) = delete;

  // Watches the frames `window` draws, in this realization and every later one.
  void watch(Gtk::Window& window);
  // Notes a frame drawn now.
  void framePainted();

 private:
  void watchFrameClock(Gtk::Window& window);
  void alarmRang();

  const std::shared_ptr<core::Clock> clock_;
  const std::function<void()> giveBack_;
  // The last frame's time, until the memory it left has been given back.
  std::optional<core::Duration> lastFrame_;
  core::ClockAlarm alarm_;  // a member: it never calls into an object that is gone
};

}  // namespace pelk::desktop
