#include "Platform/Desktop/XlibFramePool.h"

#include <cairo-xlib.h>
#include <gdk/x11/gdkx.h>
#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>

namespace pelk::desktop {

namespace {

// cairo's pools: a new pool's largest block is the first power of two above the request that
// made it (at least 64 KiB), and the pool holds eight of them.
constexpr std::size_t smallestLargestBlock = std::size_t{1} << 16;
// What is kept: one block of the smallest size cairo hands out of a pool.
constexpr int keptSide = 32;
// The width of the first request's image, whose rows are then 4 KiB.
constexpr int requestWidth = 1024;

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

// Hands the pages of `image`'s pixels back to the system: shared memory, whose pages stay with the
// segment until they are removed, and which the next frame to use them faults in again, cleared.
// An image that is not shared memory (cairo's fallback) keeps its pages; it is freed anyway.
void removePages(cairo_surface_t* image) {
  unsigned char* data = cairo_image_surface_get_data(image);
  const auto bytes = static_cast<std::size_t>(cairo_image_surface_get_stride(image)) *
                     static_cast<std::size_t>(cairo_image_surface_get_height(image));
  if (data && reinterpret_cast<std::uintptr_t>(data) % 4096 == 0) madvise(data, bytes, MADV_REMOVE);
}

// The pool that keep() made; never destroyed, and reachable for as long as the process runs.
XlibFramePool* processPool = nullptr;

}  // namespace

XlibFramePool::XlibFramePool(Display* display, std::size_t frameBytes) {
  // Half the block a frame needs is the smallest request that makes a pool with such blocks.
  const std::size_t block = std::bit_ceil(std::max(frameBytes, smallestLargestBlock));
  const int requestHeight = static_cast<int>(block / 2 / (requestWidth * 4));
  const int screen = DefaultScreen(display);
  // Any surface of the display leads cairo to the display's pools, which the windows' share.
  cairo_surface_t* root =
      cairo_xlib_surface_create(display, DefaultRootWindow(display), DefaultVisual(display, screen), 1, 1);
  cairo_surface_t* first = cairo_surface_create_similar_image(root, CAIRO_FORMAT_ARGB32, requestWidth, requestHeight);
  // Taken from the pool the first request made, while that one still holds its block.
  kept_ = cairo_surface_create_similar_image(root, CAIRO_FORMAT_ARGB32, keptSide, keptSide);
  removePages(first);
  cairo_surface_destroy(first);
  cairo_surface_destroy(root);
}

XlibFramePool::~XlibFramePool() {
  if (kept_) cairo_surface_destroy(kept_);
}

void XlibFramePool::keep(GdkDisplay* display) {
  if (!display || !GDK_IS_X11_DISPLAY(display) || processPool) return;
  processPool = new XlibFramePool(gdk_x11_display_get_xdisplay(display), largestFrameBytes(display));
}

}  // namespace pelk::desktop
