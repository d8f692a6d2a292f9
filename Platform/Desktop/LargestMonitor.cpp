#include "Platform/Desktop/LargestMonitor.h"

#include <gdk/gdk.h>

#include <algorithm>
#include <limits>

namespace pelk::desktop {

LargestMonitor::LargestMonitor(GListModel* monitors, std::function<void(std::size_t)> changed)
    : monitors_(G_LIST_MODEL(g_object_ref(monitors))), changed_(std::move(changed)) {
  itemsChangedHandler_ = g_signal_connect(monitors_, "items-changed", G_CALLBACK(&LargestMonitor::itemsChanged), this);
  watchMonitors();
  frameBytes_ = largestFrameBytes();
}

LargestMonitor::~LargestMonitor() {
  for (const auto& [monitor, handler] : watched_) {
    g_signal_handler_disconnect(monitor, handler);
    g_object_unref(monitor);
  }
  g_signal_handler_disconnect(monitors_, itemsChangedHandler_);
  g_object_unref(monitors_);
}

std::size_t LargestMonitor::frameBytes(int width, int height, int scale) noexcept {
  // Each side fits: an int's pixels times an int's scale stay under 2^62.
  const auto side = [scale](int pixels) {
    return static_cast<std::size_t>(std::max(0, pixels)) * static_cast<std::size_t>(std::max(1, scale));
  };
  // The display says how large a monitor is, any X client can define one (RandR's monitors), and
  // a product that wrapped would size the frames' memory for a small monitor, or none.
  std::size_t bytes = 0;
  if (__builtin_mul_overflow(side(width), side(height), &bytes) || __builtin_mul_overflow(bytes, 4, &bytes)) {
    return std::numeric_limits<std::size_t>::max();
  }
  return bytes;
}

void LargestMonitor::itemsChanged(GListModel*, guint, guint, guint, gpointer self) {
  auto* largest = static_cast<LargestMonitor*>(self);
  largest->watchMonitors();
  largest->measure();
}

void LargestMonitor::monitorChanged(GObject*, GParamSpec*, gpointer self) {
  // Any property: its geometry and scale are read again, which costs little, and others
  // change seldom.
  static_cast<LargestMonitor*>(self)->measure();
}

void LargestMonitor::watchMonitors() {
  for (const auto& [monitor, handler] : watched_) {
    g_signal_handler_disconnect(monitor, handler);
    g_object_unref(monitor);
  }
  watched_.clear();
  for (guint i = 0; i < g_list_model_get_n_items(monitors_); ++i) {
    // A new reference, which watched_ keeps.
    auto* monitor = static_cast<GObject*>(g_list_model_get_item(monitors_, i));
    watched_.emplace_back(monitor,
                          g_signal_connect(monitor, "notify", G_CALLBACK(&LargestMonitor::monitorChanged), this));
  }
}

std::size_t LargestMonitor::largestFrameBytes() const {
  std::size_t largest = 0;
  for (const auto& [monitor, handler] : watched_) {
    GdkRectangle* geometry = nullptr;
    int scale = 1;
    g_object_get(monitor, "geometry", &geometry, "scale-factor", &scale, nullptr);
    if (geometry) {
      largest = std::max(largest, frameBytes(geometry->width, geometry->height, scale));
      g_boxed_free(GDK_TYPE_RECTANGLE, geometry);
    }
  }
  return largest;
}

void LargestMonitor::measure() {
  const std::size_t largest = largestFrameBytes();
  if (largest == frameBytes_) return;
  frameBytes_ = largest;
  if (changed_) changed_(largest);
}

}  // namespace pelk::desktop
