#pragma once

#include <gio/gio.h>

#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

namespace pelk::desktop {

// The frame of a display's largest monitor: the bytes of one frame that a window filling it draws
// (width x height x scale squared x 4 bytes a pixel), as monitors come, go and change their size or
// scale. What the memory kept for frames is sized from (core::HeapTuning, XlibFramePool).
//
// It reads each monitor's "geometry" and "scale-factor" properties (a GdkMonitor's), so that a
// test may hand it a list of objects of its own with the same properties, and change them.
//
// Lifetime: the list's and the monitors' signals are let go with this object, and `changed` is
// never called after it is gone. Thread-safety: main thread (GTK). Time-outs: none.
class LargestMonitor {
 public:
  // Watches `monitors` (gdk_display_get_monitors); calls `changed` with the new bytes whenever the
  // largest frame changes (not at construction: read frameBytes() then).
  LargestMonitor(GListModel* monitors, std::function<void(std::size_t frameBytes)> changed);
  ~LargestMonitor();
  LargestMonitor(const LargestMonitor&) = delete;
  LargestMonitor& operator=(const LargestMonitor&) = delete;

  // The largest monitor's frame, in bytes; 0 without monitors.
  std::size_t frameBytes() const noexcept { return frameBytes_; }

  // The bytes of a frame of `width` x `height` application pixels at `scale` device pixels each way;
  // the largest size_t for a frame larger than that.
  static std::size_t frameBytes(int width, int height, int scale) noexcept;

 private:
  static void itemsChanged(GListModel* monitors, guint position, guint removed, guint added, gpointer self);
  static void monitorChanged(GObject* monitor, GParamSpec* property, gpointer self);
  // Watches the monitors now in the list, and only those.
  void watchMonitors();
  std::size_t largestFrameBytes() const;
  // Reads the largest frame again, and tells of a change.
  void measure();

  GListModel* const monitors_;  // a reference of its own
  const std::function<void(std::size_t)> changed_;
  gulong itemsChangedHandler_ = 0;
  // Each monitor watched, with a reference of its own, and its handler.
  std::vector<std::pair<GObject*, gulong>> watched_;
  std::size_t frameBytes_ = 0;
};

}  // namespace pelk::desktop
