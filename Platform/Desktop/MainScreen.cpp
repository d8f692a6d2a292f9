/*
 * Finds the work area of the desktop's main monitor: the primary one on X11 when there is one,
 * else the first one GDK lists.
 */
#include "Platform/Desktop/MainScreen.h"

#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/x11/gdkx.h>
#endif

#include "Platform/Core/GLibOwners.h"

namespace pelk::desktop {

std::optional<Gdk::Rectangle> MainScreen::visibleFrame(const Glib::RefPtr<Gdk::Display>& display) {
  if (!display) return std::nullopt;
  GdkDisplay* raw = display->gobj();
  GdkMonitor* monitor = nullptr;
  GListModel* monitors = gdk_display_get_monitors(raw);
  // get_item adds a reference of ours.
  const auto first = core::GObjectRef<GdkMonitor>::adopt(
      monitors && g_list_model_get_n_items(monitors) > 0 ? GDK_MONITOR(g_list_model_get_item(monitors, 0)) : nullptr);
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_DISPLAY(raw)) monitor = gdk_x11_display_get_primary_monitor(raw);
#endif
  if (!monitor) monitor = first.get();
  if (!monitor) return std::nullopt;

  GdkRectangle frame{};
#ifdef GDK_WINDOWING_X11
  // Only X11 monitors report a work area that leaves out panels; every other monitor yields its
  // whole geometry.
  if (GDK_IS_X11_MONITOR(monitor)) {
    gdk_x11_monitor_get_workarea(monitor, &frame);
  } else {
    gdk_monitor_get_geometry(monitor, &frame);
  }
#else
  gdk_monitor_get_geometry(monitor, &frame);
#endif
  return Gdk::Rectangle(&frame);
}

}  // namespace pelk::desktop
