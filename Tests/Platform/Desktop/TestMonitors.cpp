/*
 * Defines a small GObject type with a "geometry" rectangle and a "scale-factor" integer, and
 * helpers to build one, add it to a GListStore and fetch it back. Both values go through GObject's
 * property machinery, so g_object_get and g_object_set work on them by name. The store owns each
 * monitor: addMonitor hands it the only reference, and monitorAt returns a pointer that is valid
 * only while the store still holds the item.
 */
#include "Tests/Platform/Desktop/TestMonitors.h"

#include <gdk/gdk.h>

// A monitor as LargestMonitor reads one: a GdkMonitor's geometry and scale factor, which a test
// may change.
struct PelkTestMonitor {
  // The GObject must come first so that a PelkTestMonitor pointer can be cast to GObject and back.
  GObject parent;
  GdkRectangle geometry;
  int scale;
};
struct PelkTestMonitorClass {
  GObjectClass parent;
};
G_DEFINE_TYPE(PelkTestMonitor, pelk_test_monitor, G_TYPE_OBJECT)

namespace {
// Property ids start at 1 because GObject reserves 0.
enum { propGeometry = 1, propScale };
}

static void pelk_test_monitor_set_property(GObject* object, guint id, const GValue* value, GParamSpec* spec) {
  auto* monitor = reinterpret_cast<PelkTestMonitor*>(object);
  if (id == propGeometry) {
    // The rectangle is copied out of the boxed value, so the monitor keeps no pointer into the
    // caller's GValue.
    monitor->geometry = *static_cast<const GdkRectangle*>(g_value_get_boxed(value));
  } else if (id == propScale) {
    monitor->scale = g_value_get_int(value);
  } else {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
  }
}

static void pelk_test_monitor_get_property(GObject* object, guint id, GValue* value, GParamSpec* spec) {
  auto* monitor = reinterpret_cast<PelkTestMonitor*>(object);
  if (id == propGeometry) {
    // g_value_set_boxed copies the rectangle, so readers get a copy rather than the monitor's own
    // field.
    g_value_set_boxed(value, &monitor->geometry);
  } else if (id == propScale) {
    g_value_set_int(value, monitor->scale);
  } else {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
  }
}

static void pelk_test_monitor_class_init(PelkTestMonitorClass* monitorClass) {
  GObjectClass* objectClass = G_OBJECT_CLASS(monitorClass);
  objectClass->set_property = pelk_test_monitor_set_property;
  objectClass->get_property = pelk_test_monitor_get_property;
  g_object_class_install_property(
      objectClass, propGeometry,
      g_param_spec_boxed("geometry", nullptr, nullptr, GDK_TYPE_RECTANGLE, G_PARAM_READWRITE));
  g_object_class_install_property(objectClass, propScale,
                                  g_param_spec_int("scale-factor", nullptr, nullptr, 1, 8, 1, G_PARAM_READWRITE));
}

// Geometry starts zeroed because GObject zero-fills new instances.
static void pelk_test_monitor_init(PelkTestMonitor* monitor) { monitor->scale = 1; }

namespace pelk::test {

GObject* testMonitor(int width, int height, int scale) {
  const GdkRectangle geometry{0, 0, width, height};
  // The new object is not floating, so the caller holds its one reference.
  return G_OBJECT(g_object_new(pelk_test_monitor_get_type(), "geometry", &geometry, "scale-factor", scale, nullptr));
}

void addMonitor(GListStore* monitors, GObject* monitor) {
  g_list_store_append(monitors, monitor);
  // The store takes its own reference on append, so dropping the caller's leaves the store as the
  // only owner.
  g_object_unref(monitor);
}

GObject* monitorAt(GListStore* monitors, guint position) {
  // get_item returns a new reference, which the next line gives back.
  auto* item = static_cast<GObject*>(g_list_model_get_item(G_LIST_MODEL(monitors), position));
  g_object_unref(item);  // the list keeps it
  return item;
}

}  // namespace pelk::test
