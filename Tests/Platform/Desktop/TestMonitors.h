#pragma once

#include <gio/gio.h>

namespace pelk::test {

// A monitor as LargestMonitor reads one: a GObject with a GdkMonitor's "geometry" and
// "scale-factor", which a test may change (g_object_set) while a list holds it. The caller owns
// the reference returned.
GObject* testMonitor(int width, int height, int scale = 1);

// Appends `monitor` to `monitors`, which takes over the caller's reference.
void addMonitor(GListStore* monitors, GObject* monitor);

// The monitor at `position`, which the list keeps.
GObject* monitorAt(GListStore* monitors, guint position);

}  // namespace pelk::test
