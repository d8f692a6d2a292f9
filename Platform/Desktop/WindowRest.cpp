#include "Platform/Desktop/WindowRest.h"

#include <gdkmm/frameclock.h>
#include <gdkmm/surface.h>
#include <glibmm/signalproxy.h>
#include <gtkmm/eventcontrollerlegacy.h>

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
                       std::function<void(bool)> rested, std::function<void(std::size_t, bool)> resuming)
    : clock_(std::move(clock)),
      drawing_(std::move(drawing)),
      rested_(std::move(rested)),
      resuming_(std::move(resuming)) {}

WindowRest::~WindowRest() {
  for (const auto& [window, input] : watched_) {
    g_object_weak_unref(window, &WindowRest::windowGone, this);
    gtk_widget_remove_controller(GTK_WIDGET(window), input->gobj());
  }
}

bool WindowRest::resumes(GdkEventType event) noexcept {
  switch (event) {
    case GDK_MOTION_NOTIFY:
    case GDK_ENTER_NOTIFY:
    case GDK_BUTTON_PRESS:
    case GDK_BUTTON_RELEASE:
    case GDK_KEY_PRESS:
    case GDK_KEY_RELEASE:
    case GDK_SCROLL:
    case GDK_TOUCH_BEGIN:
    case GDK_TOUCH_UPDATE:
    case GDK_TOUCH_END:
    case GDK_TOUCHPAD_SWIPE:
    case GDK_TOUCHPAD_PINCH:
    case GDK_TOUCHPAD_HOLD:
    case GDK_PAD_BUTTON_PRESS:
    case GDK_PAD_RING:
    case GDK_PAD_STRIP:
      return true;
    default:
      return false;
  }
}

void WindowRest::watch(Gtk::Window& window) {
  GObject* object = G_OBJECT(window.gobj());
  // Each watch would connect the handlers again, and each frame would count as many times.
  if (watched_.contains(object)) return;
  // Sees every event the window gets before any of its widgets does, and lets it go on.
  auto input = Gtk::EventControllerLegacy::create();
  input->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
  input->signal_event().connect(sigc::bind<0>(sigc::mem_fun(*this, &WindowRest::windowEvent), std::ref(window)), false);
  window.add_controller(input);
  watched_.emplace(object, input);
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

std::size_t WindowRest::windowFrameBytes(Gtk::Window& window) {
  const auto surface = window.get_surface();
  return surface ? LargestMonitor::frameBytes(surface->get_width(), surface->get_height(), surface->get_scale_factor())
                 : 0;
}

void WindowRest::windowFrameStarting(Gtk::Window& window) { frameStarting(windowFrameBytes(window)); }

bool WindowRest::windowEvent(Gtk::Window& window, const Glib::RefPtr<const Gdk::Event>& event) {
  if (event && resumes(static_cast<GdkEventType>(event->get_event_type()))) inputArriving(windowFrameBytes(window));
  return false;
}

void WindowRest::inputArriving(std::size_t windowFrameBytes) {
  noteFrame();
  // The first input since a rest, or the first after a frame resumed: the frames it leads to are
  // still to come.
  if (!resting_ || resumed_ == Resumed::byInput) return;
  resumed_ = Resumed::byInput;
  if (resuming_) resuming_(windowFrameBytes, true);
}

void WindowRest::frameStarting(std::size_t windowFrameBytes) {
  // The first frame after a rest, of whichever window, where no input came first. Only painted
  // frames keep the rest away (a frame clock also runs for tick callbacks that draw nothing); but
  // what resuming made ready must go back at a rest even where this frame paints nothing.
  if (!resting_ || resumed_ != Resumed::no) return;
  resumed_ = Resumed::byFrame;
  noteFrame();
  if (resuming_) resuming_(windowFrameBytes, false);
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
  // Also after input or a frame that resumed, and so had what frames keep made ready, but with no
  // frame painted.
  lastFrame_.reset();
  // Still resting where nothing painted since.
  const bool framesPainted = !resting_;
  resting_ = true;
  resumed_ = Resumed::no;
  if (rested_) rested_(framesPainted);
}

}  // namespace pelk::desktop
