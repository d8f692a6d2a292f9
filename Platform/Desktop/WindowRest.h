#pragma once

#include <gtkmm/window.h>
#include <sigc++/trackable.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_set>

#include "Platform/Core/ClockAlarm.h"
#include "Platform/Core/Duration.h"

namespace pelk::core {
class Clock;
}

namespace pelk::desktop {

// Tells when the client's windows stop drawing frames for a while, and when they draw again: when
// what the frames keep between them may be given back (FrameMemory), and made again.
//
// The first frame after a rest (and the first frame of all) calls `resuming` from the frame clock's
// before-paint, before the frame is drawn, with the bytes of a frame of the window about to draw
// (its surface's device pixels, 4 bytes each), and `drawing` from its paint, once it is drawn;
// once no watched window has drawn a frame for `restPeriod`, `rested` runs once, told whether a
// frame painted since the last rest (none where only the frame that resumed ran). A frame only
// notes its time: the alarm, on the replaceable clock, is set once per rest period at most, and
// when it rings early (frames came meanwhile) it is set again for the last frame's rest. Only
// painted frames keep the rest away, and the one that resumes: a rest follows resuming even where
// that frame paints nothing. Nothing runs while the windows rest, after the one call.
//
// Lifetime: watched windows may come and go; their signals are let go with this object, and
// neither call runs after it is gone. Thread-safety: main thread only (GTK, and the alarm's main
// executor). Time-outs: none.
class WindowRest : public sigc::trackable {
 public:
  static constexpr core::Duration restPeriod = std::chrono::seconds(1);

  WindowRest(std::shared_ptr<core::Clock> clock, std::function<void()> drawing,
             std::function<void(bool framesPainted)> rested,
             std::function<void(std::size_t windowFrameBytes)> resuming = {});
  ~WindowRest();
  WindowRest(const WindowRest&) = delete;
  WindowRest& operator=(const WindowRest&) = delete;

  // Watches the frames `window` draws, in this realization and every later one. A window already
  // watched stays watched once (an application adds a window again each time it is shown).
  void watch(Gtk::Window& window);
  // Notes a frame of `windowFrameBytes` about to be drawn now.
  void frameStarting(std::size_t windowFrameBytes);
  // Notes a frame drawn now.
  void framePainted();
  // The frames noted since this object was made: each frame of each watched window once.
  std::size_t framesNoted() const noexcept { return framesNoted_; }

 private:
  static void windowGone(gpointer self, GObject* window);
  void watchFrameClock(Gtk::Window& window);
  void windowFrameStarting(Gtk::Window& window);
  // Notes a frame's time, and sets the alarm for the rest after it.
  void noteFrame();
  void alarmRang();

  const std::shared_ptr<core::Clock> clock_;
  const std::function<void()> drawing_;
  const std::function<void(bool)> rested_;
  const std::function<void(std::size_t)> resuming_;
  // Whether resuming ran for the frames since the last rest.
  bool resumed_ = false;
  // The windows watched, until they are finalized.
  std::unordered_set<GObject*> watched_;
  // The last frame's time, from the first frame after a rest until the next rest.
  std::optional<core::Duration> lastFrame_;
  // From the start and from each rest until the next frame is drawn.
  bool resting_ = true;
  std::size_t framesNoted_ = 0;
  core::ClockAlarm alarm_;  // a member: it never calls into an object that is gone
};

}  // namespace pelk::desktop
