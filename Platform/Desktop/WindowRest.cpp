#include "Platform/Desktop/WindowRest.h"

#include <gdkmm/frameclock.h>

#include <functional>
#include <utility>

#include "Platform/Core/Clock.h"

namespace pelk::desktop {

WindowRest::WindowRest(std::shared_ptr<core::Clock> clock, std::function<void()> drawing, std::function<void()> rested)
    : clock_(std::move(clock)), drawing_(std::move(drawing)), rested_(std::move(rested)) {}

WindowRest::~WindowRest() {
  for (GObject* window : watched_) g_object_weak_unref(window, &WindowRest::windowGone, this);
}

void WindowRest::watch(Gtk::Window& window) {
  GObject* object = G_OBJECT(window.gobj());
  // Each watch would connect the handlers again, and each frame would count as many times.
  if (!watched_.insert(object).second) return;
  // Forgotten as it goes, so that a later window at the same address is watched.
  g_object_weak_ref(object, &WindowRest::windowGone, this);
  // Each realization of a window comes with a frame clock of its own.
  window.signal_realize().connect(sigc::bind(sigc::mem_fun(*this, &WindowRest::watchFrameClock), std::ref(window)));
  if (window.get_realized()) watchFrameClock(window);
}

void WindowRest::windowGone(gpointer self, GObject* window) { static_cast<WindowRest*>(self)->watched_.erase(window); }

void WindowRest::watchFrameClock(Gtk::Window& window) {
  if (const auto frameClock = window.get_frame_clock()) {
    frameClock->signal_paint().connect(sigc::mem_fun(*this, &WindowRest::framePainted));
  }
}

void WindowRest::framePainted() {
  ++framesNoted_;
  const bool resting = !lastFrame_;
  lastFrame_ = clock_->now();
  if (!alarm_.pending()) alarm_.set(clock_, *lastFrame_ + restPeriod, [this] { alarmRang(); });
  if (resting && drawing_) drawing_();
}

void WindowRest::alarmRang() {
  if (!lastFrame_) return;
  if (const core::Duration rested = *lastFrame_ + restPeriod; clock_->now() < rested) {
    alarm_.set(clock_, rested, [this] { alarmRang(); });
    return;
  }
  lastFrame_.reset();
  if (rested_) rested_();
}

}  // namespace pelk::desktop
