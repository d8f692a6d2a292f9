/*
 * Watches a widget's frames in two ways: counting tick callbacks up to a wanted number, and
 * counting the frame clock's after-paint signals over a timed stretch. framesStop repeats the
 * second in 200 ms windows until one has no paint.
 */
#include "Tests/Support/Desktop/FrameWait.h"

#include <gtk/gtk.h>

#include "Tests/Support/MainLoopWait.h"

namespace pelk::test {

bool waitForFrames(Gtk::Widget& widget, int count, std::chrono::seconds guard) {
  struct Ticks {
    int seen = 0;
    int wanted = 0;
  } ticks{.wanted = count};
  const guint tick = gtk_widget_add_tick_callback(
      widget.gobj(),
      [](GtkWidget*, GdkFrameClock*, gpointer data) -> gboolean {
        auto* ticks = static_cast<Ticks*>(data);
        // The callback removes itself on the count-th tick, so nothing is left to remove after
        // success. With count 2, it continues at seen 1 and is removed at seen 2.
        return ++ticks->seen < ticks->wanted ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
      },
      &ticks, nullptr);
  if (iterateMainUntil([&] { return ticks.seen >= count; }, guard)) return true;
  // The callback names this frame's counter.
  gtk_widget_remove_tick_callback(widget.gobj(), tick);
  return false;
}

int framesPaintedDuring(Gtk::Widget& widget, std::chrono::milliseconds wall) {
  GdkFrameClock* frameClock = gtk_widget_get_frame_clock(widget.gobj());
  if (!frameClock) return -1;
  int painted = 0;
  const gulong handler =
      g_signal_connect_swapped(frameClock, "after-paint", G_CALLBACK(+[](int* count) { ++*count; }), &painted);
  bool over = false;
  const guint timer = g_timeout_add(
      static_cast<guint>(wall.count()),
      +[](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &over);
  // If the wait gives up before the timer fires, the timer is removed so it cannot write `over`
  // after this frame. Once it has fired, it has removed itself.
  if (!iterateMainUntil([&] { return over; })) g_source_remove(timer);
  g_signal_handler_disconnect(frameClock, handler);
  return painted;
}

bool framesStop(Gtk::Widget& widget, std::chrono::seconds guard) {
  const auto until = std::chrono::steady_clock::now() + guard;
  while (std::chrono::steady_clock::now() < until) {
    const int painted = framesPaintedDuring(widget, std::chrono::milliseconds(200));
    if (painted < 0) return false;
    if (painted == 0) return true;
  }
  return false;
}

}  // namespace pelk::test
