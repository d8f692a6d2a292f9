#include "Platform/Desktop/XlibFramePool.h"

#include <cairo-xlib.h>
#include <gdk/x11/gdkx.h>

#include <algorithm>
#include <bit>
#include <cstddef>

namespace pelk::desktop {

namespace {

// cairo's pools: a new pool's largest block is the first power of two above the request that
// made it (at least 64 KiB), and the pool holds eight of them.
constexpr std::size_t smallestLargestBlock = std::size_t{1} << 16;
// What is kept: one block of the smallest size cairo hands out of a pool.
constexpr int keptSide = 32;
// The width of the first request's image, whose rows are then 4 KiB.
constexpr int requestWidth = 1024;

// The block that keeps the pool: never destroyed, and reachable for as long as the process runs.
cairo_surface_t* keptBlock = nullptr;

// The bytes of the largest frame a window on `display` may draw: its largest monitor, in pixels.
std::size_t largestFrameBytes(GdkDisplay* display) {
  std::size_t largest = 0;
  GListModel* monitors = gdk_display_get_monitors(display);
  for (guint i = 0; i < g_list_model_get_n_items(monitors); ++i) {
    auto* monitor = static_cast<GdkMonitor*>(g_list_model_get_item(monitors, i));
    GdkRectangle geometry{};
    gdk_monitor_get_geometry(monitor, &geometry);
    const auto scale = static_cast<std::size_t>(std::max(1, gdk_monitor_get_scale_factor(monitor)));
    const auto pixels = static_cast<std::size_t>(std::max(0, geometry.width)) * scale *
                        static_cast<std::size_t>(std::max(0, geometry.height)) * scale;
    largest = std::max(largest, pixels * 4);
    g_object_unref(monitor);
  }
  return largest;
}

}  // namespace

void XlibFramePool::keep(GdkDisplay* display) {
  if (!display || !GDK_IS_X11_DISPLAY(display) || keptBlock) return;

  // Half the block a frame needs is the smallest request that makes a pool with such blocks.
  const std::size_t block = std::bit_ceil(std::max(largestFrameBytes(display), smallestLargestBlock));
  const int requestHeight = static_cast<int>(block / 2 / (requestWidth * 4));

  Display* xdisplay = gdk_x11_display_get_xdisplay(display);
  const int screen = DefaultScreen(xdisplay);
  // Any surface of the display leads cairo to the display's pools, which the windows' share.
  cairo_surface_t* root =
      cairo_xlib_surface_create(xdisplay, DefaultRootWindow(xdisplay), DefaultVisual(xdisplay, screen), 1, 1);
  cairo_surface_t* first = cairo_surface_create_similar_image(root, CAIRO_FORMAT_ARGB32, requestWidth, requestHeight);
  // Taken from the pool the first request made, while that one still holds its block.
  keptBlock = cairo_surface_create_similar_image(root, CAIRO_FORMAT_ARGB32, keptSide, keptSide);
  cairo_surface_destroy(first);
  cairo_surface_destroy(root);
}

}  // namespace pelk::desktop
