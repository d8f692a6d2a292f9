#include "Platform/Desktop/TrayPanel.h"

#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_X11
#include <X11/Xlib.h>
#include <gdk/x11/gdkx.h>
#endif

#include <algorithm>

#include "Platform/Core/GLibOwners.h"
#include "Platform/Desktop/LaunchActivation.h"

namespace pelk::desktop {

namespace {

bool isX11Display(GdkDisplay* display) {
#ifdef GDK_WINDOWING_X11
  return display && GDK_IS_X11_DISPLAY(display);
#else
  (void)display;
  return false;
#endif
}

}  // namespace

TrayPanel::TrayPanel() : placesItself_(isX11Display(gdk_display_get_default())) {
  // Where the compositor places it, the panel is a window of its own, title bar and all.
  set_decorated(!placesItself_);
  set_resizable(false);
  // Kept for the next activation: the owner decides when the panel goes away for good.
  set_hide_on_close(true);
  property_is_active().signal_changed().connect(sigc::mem_fun(*this, &TrayPanel::onActiveChanged));
}

void TrayPanel::toggle(std::optional<Point> anchor, const std::string& activationToken) {
  if (get_visible()) {
    hide();
    return;
  }
  wasActive_ = false;
  // As the main window is presented with its launcher's token: on Wayland GTK 4.8 hands the
  // compositor only the display's token, never a window's own startup id, and asks for a token of
  // its own instead, which the compositor refuses (the panel's process had no input).
  LaunchActivation::present(*this, activationToken.empty() ? std::nullopt : std::optional(activationToken));
  if (placesItself_) placeNear(anchor);
}

void TrayPanel::onActiveChanged() {
  if (is_active()) {
    wasActive_ = true;
  } else if (wasActive_ && get_visible() && !hasShownDialog()) {
    // Clicking elsewhere closes the panel. A panel that never had the focus (no window manager,
    // focus-stealing prevention) stays until toggled, and so does one whose own dialog took the
    // focus: the question is about something in the panel.
    hide();
  }
}

bool TrayPanel::hasShownDialog() {
  for (Gtk::Window* window : Gtk::Window::list_toplevels()) {
    if (window != this && window->get_visible() && window->get_transient_for() == this) return true;
  }
  return false;
}

void TrayPanel::placeNear(std::optional<Point> anchor) {
#ifdef GDK_WINDOWING_X11
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(gobj()));
  GdkDisplay* display = surface ? gdk_surface_get_display(surface) : nullptr;
  if (!display || !GDK_IS_X11_DISPLAY(display) || !GDK_IS_X11_SURFACE(surface)) return;
  Display* xdisplay = gdk_x11_display_get_xdisplay(display);
  const ::Window xwindow = gdk_x11_surface_get_xid(surface);

  Point point;
  if (anchor && (anchor->x != 0 || anchor->y != 0)) {
    point = *anchor;
  } else {
    ::Window root = 0;
    ::Window child = 0;
    int windowX = 0;
    int windowY = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(xdisplay, DefaultRootWindow(xdisplay), &root, &child, &point.x, &point.y, &windowX, &windowY,
                       &mask)) {
      return;
    }
  }

  // Centred under the point, kept inside the monitor that holds the point.
  int width = 0;
  int height = 0;
  get_default_size(width, height);
  width = std::max({width, get_width(), 1});
  height = std::max({height, get_height(), 1});
  int x = point.x - width / 2;
  int y = point.y;
  GdkRectangle area{};
  GListModel* monitors = gdk_display_get_monitors(display);
  for (guint i = 0; monitors && i < g_list_model_get_n_items(monitors); ++i) {
    const auto monitor = core::GObjectRef<GdkMonitor>::adopt(GDK_MONITOR(g_list_model_get_item(monitors, i)));
    GdkRectangle geometry{};
    gdk_monitor_get_geometry(monitor.get(), &geometry);
    if (point.x >= geometry.x && point.x < geometry.x + geometry.width && point.y >= geometry.y &&
        point.y < geometry.y + geometry.height) {
      area = geometry;
      break;
    }
  }
  if (area.width > 0 && area.height > 0) {
    x = std::clamp(x, area.x, std::max(area.x, area.x + area.width - width));
    // A tray at the bottom edge: open the panel above the point instead.
    if (y + height > area.y + area.height) y = std::max(area.y, point.y - height);
  }
  XMoveWindow(xdisplay, xwindow, x, y);
  XFlush(xdisplay);
#else
  (void)anchor;
#endif
}

}  // namespace pelk::desktop
