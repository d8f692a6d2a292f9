#pragma once

#include <gdk/gdk.h>
#include <gtkmm/eventcontroller.h>
#include <gtkmm/window.h>
#include <sigc++/trackable.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>

#include "Platform/Core/ClockAlarm.h"
#include "Platform/Core/Duration.h"

namespace pelk::core {
class Clock;
}

namespace pelk::desktop {

// Tells when the client's windows stop drawing frames for a while, and when they are about to draw
// again: when what the frames keep between them may be given back (FrameMemory), and made again.
//
// The first of these after a rest (and the first of all) calls `resuming`, with the bytes of a
// frame of the window concerned (its surface's device pixels, 4 bytes each):
// - input reaching a watched window (the pointer entering or moving, the wheel, a button, a key, a
//   touch): before the window has handled it, so the frame it leads to is tens of milliseconds
//   away (the web page draws it first), with `byInput`;
// - a frame starting, from the frame clock's before-paint, before the frame is drawn, where no
//   input came first (an animation, a page that changed by itself). Input that follows such a
//   frame while no frame has painted since the rest calls `resuming` once more, with `byInput`.
// `drawing` runs at the first painted frame's paint after a rest (and the first of all), once it
// is drawn. Once no watched window has painted a frame or had input for `restPeriod`, `rested`
// runs once, told whether a frame painted since the last rest (none where only input, or a frame
// that painted nothing, resumed). Frames and input only note their time: the alarm, on the
// replaceable clock, is set once per rest period at most, and when it rings early (frames or
// input came meanwhile) it is set again for the rest after the last of them. Painted frames and
// input keep the rest away, a frame that paints nothing does not (a frame clock also runs for
// tick callbacks and layout alone), but for the one that resumes: a rest follows resuming even
// where nothing painted. Nothing runs while the windows rest, after the one call.
//
// The period is longer than the pause between the last frame of a scroll and the fade of WebKit's
// overlay scrollbar after it (2.1-2.4 s here, on 1920 x 1080 and 3840 x 2160 screens), so that a
// scroll and its scrollbar's fade make one burst of frames, with one rest after it rather than a
// rest between them and a resume for the fade.
//
// Lifetime: watched windows may come and go; their signals and input controllers are let go with
// this object, and no call runs after it is gone. Thread-safety: main thread only (GTK, and the
// alarm's main executor). Time-outs: none.
class WindowRest : public sigc::trackable {
 public:
  static constexpr core::Duration restPeriod = std::chrono::seconds(3);

  WindowRest(std::shared_ptr<core::Clock> clock, std::function<void()> drawing,
             std::function<void(bool framesPainted)> rested,
             std::function<void(std::size_t windowFrameBytes, bool byInput)> resuming = {});
  ~WindowRest();
  WindowRest(const WindowRest&) = delete;
  WindowRest& operator=(const WindowRest&) = delete;

  // Watches the frames `window` draws, in this realization and every later one, and the input
  // that reaches it. A window already watched stays watched once (an application adds a window
  // again each time it is shown).
  void watch(Gtk::Window& window);
  // Notes input reaching a window whose frames are `windowFrameBytes`, now.
  void inputArriving(std::size_t windowFrameBytes);
  // Notes a frame of `windowFrameBytes` about to be drawn now.
  void frameStarting(std::size_t windowFrameBytes);
  // Notes a frame drawn now.
  void framePainted();
  // The frames noted since this object was made: each frame of each watched window once.
  std::size_t framesNoted() const noexcept { return framesNoted_; }

  // Whether `event` is input that resumes the windows.
  static bool resumes(GdkEventType event) noexcept;

 private:
  static void windowGone(gpointer self, GObject* window);
  void watchFrameClock(Gtk::Window& window);
  // The bytes of a frame of `window` as it is now (0 before it has a surface).
  static std::size_t windowFrameBytes(Gtk::Window& window);
  void windowFrameStarting(Gtk::Window& window);
  bool windowEvent(Gtk::Window& window, const Glib::RefPtr<const Gdk::Event>& event);
  // Notes a frame's time, and sets the alarm for the rest after it.
  void noteFrame();
  void alarmRang();

  const std::shared_ptr<core::Clock> clock_;
  const std::function<void()> drawing_;
  const std::function<void(bool)> rested_;
  const std::function<void(std::size_t, bool)> resuming_;
  // What called resuming for the frames since the last rest: nothing, a frame, input.
  enum class Resumed { no, byFrame, byInput };
  Resumed resumed_ = Resumed::no;
  // The windows watched, until they are finalized, with the controller that sees their input.
  std::unordered_map<GObject*, Glib::RefPtr<Gtk::EventController>> watched_;
  // The last frame's time, from the first frame after a rest until the next rest.
  std::optional<core::Duration> lastFrame_;
  // From the start and from each rest until the next frame is drawn.
  bool resting_ = true;
  std::size_t framesNoted_ = 0;
  core::ClockAlarm alarm_;  // a member: it never calls into an object that is gone
};

}  // namespace pelk::desktop
