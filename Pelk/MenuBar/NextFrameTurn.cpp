#include "Pelk/MenuBar/NextFrameTurn.h"

#include <glibmm/main.h>
#include <gtkmm/root.h>

#include <utility>

namespace pelk {

void NextFrameTurn::schedule(std::function<void()> run) {
  const bool wasPending = pending();
  run_ = std::move(run);
  if (!wasPending) waitForFrame();
}

Gtk::Widget* NextFrameTurn::shownWindowOf(Gtk::Widget& widget) {
  auto* window = dynamic_cast<Gtk::Widget*>(widget.get_root());
  return window && window->get_mapped() ? window : nullptr;
}

void NextFrameTurn::waitForFrame() {
  Gtk::Widget* window = shownWindowOf(widget_);
  Glib::RefPtr<Gdk::FrameClock> clock = window ? window->get_frame_clock() : nullptr;
  if (!clock) {
    runOnIdle();
    return;
  }
  clock_ = std::move(clock);
  // GTK draws the window from the same phase, in a handler connected when the window was realised,
  // so the idle turn asked for here falls after the drawing.
  painted_ = clock_->signal_paint().connect([this] {
    painted_.disconnect();
    moved_.disconnect();
    runOnIdle();
  });
  // A window the widget leaves may never paint again (it is often destroyed next): the turn then
  // waits for the window it is in now, or for none.
  moved_ = widget_.property_root().signal_changed().connect([this] {
    painted_.disconnect();
    moved_.disconnect();
    clock_.reset();
    waitForFrame();
  });
  // Work that damages nothing visible (a hidden page) still gets its frame.
  clock_->request_phase(Gdk::FrameClock::Phase::PAINT);
}

void NextFrameTurn::runOnIdle() {
  idle_ = Glib::signal_idle().connect([this] {
    std::function<void()> run = std::exchange(run_, nullptr);
    clock_.reset();
    if (run) run();
    return false;
  });
}

void NextFrameTurn::cancel() {
  painted_.disconnect();
  moved_.disconnect();
  idle_.disconnect();
  clock_.reset();
  run_ = nullptr;
}

}  // namespace pelk
