#pragma once

#include <gtkmm/widget.h>

#include <chrono>

namespace pelk::test {

// Waits for the ticks of `count` frames of the window that shows `widget`, iterating GLib's
// default main context: a change (a style class, a text, rows bound to new items) is laid out and
// drawn at a frame after it, and the first tick may belong to a frame already begun. True once
// they came; false when `guard` passed first (the widget is then left without the tick callback).
//
// Thread-safety: main thread only, not from inside a main-executor job.
bool waitForFrames(Gtk::Widget& widget, int count, std::chrono::seconds guard = std::chrono::seconds(60));

}  // namespace pelk::test
