#include "Platform/Desktop/WindowRest.h"

#include <gdkmm/frameclock.h>
#include <gdkmm/surface.h>
#include <glibmm/signalproxy.h>

#include <functional>
#include <utility>

#include "Platform/Core/Clock.h"
#include "Platform/Desktop/LargestMonitor.h"

namespace pelk::desktop {

namespace {

// The frame clock's "before-paint", which gtkmm does not wrap: the first signal of each frame.
const Glib::SignalProxyInfo beforePaintInfo = {"before-paint",
                                               G_CALLBACK(&Glib::SignalProxyNormal::slot0_void_callback),
                                               G_CALLBACK(&Glib::SignalProxyNormal::slot0_void_callback)};

}  // namespace

WindowRest::WindowRest(std::shared_ptr<core::Clock> clock, std::function<void()> drawing,
                       std::function<void(bool)> rested, std::function<void(std::size_t)> resuming)
    : clock_(std::move(clock)),
      drawing_(std::move(drawing)),
      rested_(std::move(rested)),
      resuming_(std::move(resuming)) {}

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
    Glib::SignalProxy<void()>(frameClock.get(), &beforePaintInfo)
        .connect(sigc::bind(sigc::mem_fun(*this, &WindowRest::windowFrameStarting), std::ref(window)));
    frameClock->signal_paint().connect(sigc::mem_fun(*this, &WindowRest::framePainted));
  }
}

void WindowRest::windowFrameStarting(Gtk::Window& window) {
  const auto surface = window.get_surface();
  frameStarting(
      surface ? LargestMonitor::frameBytes(surface->get_width(), surface->get_height(), surface->get_scale_factor())
              : 0);
}

void WindowRest::frameStarting(std::size_t windowFrameBytes) {
  // The first frame after a rest, of whichever window. Only painted frames keep the rest away
  // (a frame clock also runs for tick callbacks that draw nothing); but what resuming made ready
  // must go back at a rest even where this frame paints nothing.
  if (!resting_ || resumed_) return;
  resumed_ = true;
  noteFrame();
  if (resuming_) resuming_(windowFrameBytes);
}

void WindowRest::framePainted() {
  ++framesNoted_;
  noteFrame();
  if (resting_) {
    resting_ = false;
    if (drawing_) drawing_();
  }
}

void WindowRest::noteFrame() {
  lastFrame_ = clock_->now();
  if (!alarm_.pending()) alarm_.set(clock_, *lastFrame_ + restPeriod, [this] { alarmRang(); });
}

void WindowRest::alarmRang() {
  if (!lastFrame_) return;
  if (const core::Duration rested = *lastFrame_ + restPeriod; clock_->now() < rested) {
    alarm_.set(clock_, rested, [this] { alarmRang(); });
    return;
  }
  // Also after a frame that started, and so had what frames keep made ready, but painted nothing.
  lastFrame_.reset();
  // Still resting where only the frame that resumed ran.
  const bool framesPainted = !resting_;
  resting_ = true;
  resumed_ = false;
  if (rested_) rested_(framesPainted);
}

}  // namespace pelk::desktop
