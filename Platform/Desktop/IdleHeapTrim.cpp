/*
 * Watches windows' frame clocks: each painted frame notes its time, and one pending alarm, when it
 * rings, calls giveBack once restPeriod has passed since the last frame.
 */
#include "Platform/Desktop/IdleHeapTrim.h"

#include <gdkmm/frameclock.h>

#include <functional>
#include <utility>

#include "Platform/Core/Clock.h"

namespace pelk::desktop {

IdleHeapTrim::IdleHeapTrim(std::shared_ptr<core::Clock> clock, std::function<void()> giveBack)
    : clock_(std::move(clock)), giveBack_(std::move(giveBack)) {}

void IdleHeapTrim::watch(Gtk::Window& window) {
  // Each realization of a window comes with a frame clock of its own.
  window.signal_realize().connect(sigc::bind(sigc::mem_fun(*this, &IdleHeapTrim::watchFrameClock), std::ref(window)));
  // A window already realized has already emitted realize, so its current frame clock is watched
  // here.
  if (window.get_realized()) watchFrameClock(window);
}

void IdleHeapTrim::watchFrameClock(Gtk::Window& window) {
  if (const auto frameClock = window.get_frame_clock()) {
    frameClock->signal_paint().connect(sigc::mem_fun(*this, &IdleHeapTrim::framePainted));
  }
}

void IdleHeapTrim::framePainted() {
  lastFrame_ = clock_->now();
  if (!alarm_.pending()) alarm_.set(clock_, *lastFrame_ + restPeriod, [this] { alarmRang(); });
}

void IdleHeapTrim::alarmRang() {
  if (!lastFrame_) return;
  // Frames at 0 s and 0.7 s: the alarm set for 1 s rings early and is set again for 1.7 s.
  if (const core::Duration rested = *lastFrame_ + restPeriod; clock_->now() < rested) {
    alarm_.set(clock_, rested, [this] { alarmRang(); });
    return;
  }
  // Cleared so that an alarm ringing again before a new frame returns at once.
  lastFrame_.reset();
  giveBack_();
}

}  // namespace pelk::desktop
