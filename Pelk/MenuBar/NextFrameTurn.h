#pragma once

#include <gdkmm/frameclock.h>
#include <glibmm/refptr.h>
#include <gtkmm/widget.h>
#include <sigc++/connection.h>

#include <functional>

namespace pelk {

// Runs a function once, on a main-loop idle turn after the next frame of the window showing
// `widget` has painted; while no window shows it (none, or unmapped), on the next idle turn. A
// widget moved to another window while waiting waits for that window's frame instead.
// Spreading work over turns this way lets each frame carry at most one piece of it, and input
// be handled in between.
//
// Destroying it (or `cancel`) drops the pending run. The widget must outlive it.
// Thread-safety: main thread only (GTK).
class NextFrameTurn {
 public:
  explicit NextFrameTurn(Gtk::Widget& widget) : widget_(widget) {}
  ~NextFrameTurn() { cancel(); }
  NextFrameTurn(const NextFrameTurn&) = delete;
  NextFrameTurn& operator=(const NextFrameTurn&) = delete;

  // Asks for `run` to be called; while a run is pending, replaces its function and keeps its turn.
  void schedule(std::function<void()> run);
  void cancel();
  bool pending() const noexcept { return static_cast<bool>(run_); }

  // The window showing `widget`: its root, when that is a mapped window; otherwise null.
  static Gtk::Widget* shownWindowOf(Gtk::Widget& widget);

 private:
  void waitForFrame();
  void runOnIdle();

  Gtk::Widget& widget_;
  std::function<void()> run_;
  Glib::RefPtr<Gdk::FrameClock> clock_;
  sigc::connection painted_;
  sigc::connection moved_;
  sigc::connection idle_;
};

}  // namespace pelk
