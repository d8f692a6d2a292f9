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

// How many frames the window showing `widget` paints while GLib's default main context is
// iterated for `wall` of real time; -1 when no window shows it. Waiting is the only way to see
// that nothing comes: with no tick callback and nothing queued GTK's frame clock stays idle, while
// a widget that ticks has the window paint at the display's rate (about 60 a second, so dozens in
// such a window).
int framesPaintedDuring(Gtk::Widget& widget, std::chrono::milliseconds wall);

// Waits until the window showing `widget` goes 200 ms without painting (the frames already asked
// for, late on a loaded machine, have been drawn): true then; false when it still paints after
// `guard`, or no window shows it.
bool framesStop(Gtk::Widget& widget, std::chrono::seconds guard = std::chrono::seconds(20));

}  // namespace pelk::test
