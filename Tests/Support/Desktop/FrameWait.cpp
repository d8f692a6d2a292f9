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
        return ++ticks->seen < ticks->wanted ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
      },
      &ticks, nullptr);
  if (iterateMainUntil([&] { return ticks.seen >= count; }, guard)) return true;
  // The callback names this frame's counter.
  gtk_widget_remove_tick_callback(widget.gobj(), tick);
  return false;
}

}  // namespace pelk::test
