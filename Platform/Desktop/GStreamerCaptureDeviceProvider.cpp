/*
 * Lists the capture devices of one GStreamer device class, for microphones and cameras alike. Each
 * call to devicesOfClass first makes sure GStreamer is initialised. It then builds a device
 * monitor of its own, filtered to that class, and takes one synchronous snapshot of its devices.
 * Each device becomes a CaptureDevice whose id uniqueID picks from the device's property
 * structure. The deleters below tie each GLib allocation to a unique_ptr, so every early return
 * frees it.
 */
#include "Platform/Desktop/GStreamerCaptureDeviceProvider.h"

#include <gst/gst.h>

#include <memory>
#include <mutex>

namespace pelk::desktop {
namespace {

struct MonitorUnref {
  void operator()(GstDeviceMonitor* monitor) const { gst_object_unref(monitor); }
};
// Frees the list and drops the reference each element holds.
struct DeviceListFree {
  void operator()(GList* devices) const { g_list_free_full(devices, gst_object_unref); }
};
struct StructureFree {
  void operator()(GstStructure* structure) const { gst_structure_free(structure); }
};
struct GFree {
  void operator()(gchar* text) const { g_free(text); }
};

// GStreamer may be initialised only once per process; the outcome is kept for every later call.
bool initialiseGStreamer(const core::Logger& log) {
  static std::once_flag once;
  static bool initialised = false;
  // A concurrent first caller waits until the one initialisation ends; later calls only read the
  // stored outcome, and only the first caller's logger ever reports a failure.
  std::call_once(once, [&log] {
    GError* error = nullptr;
    initialised = gst_init_check(nullptr, nullptr, &error) != FALSE;
    if (!initialised) {
      log.error("GStreamer could not be initialised: %s", std::string(error ? error->message : "unknown error"));
      g_clear_error(&error);
    }
  });
  return initialised;
}

}  // namespace

std::string GStreamerCaptureDeviceProvider::uniqueID(
    const std::function<std::optional<std::string>(std::string_view key)>& property, std::string_view displayName) {
  // Empty values are skipped like absent ones: with node.name "" and object.path "/x", the id is
  // "/x".
  for (std::string_view key : idProperties) {
    if (std::optional<std::string> value = property(key); value && !value->empty()) {
      return *value;
    }
  }
  // May be empty when the device has no display name either.
  return std::string(displayName);
}

GStreamerCaptureDeviceProvider::GStreamerCaptureDeviceProvider() : log_("com.pelk.desktop", "CaptureDevices") {}

std::vector<CaptureDevice> GStreamerCaptureDeviceProvider::microphones() { return devicesOfClass("Audio/Source"); }

std::vector<CaptureDevice> GStreamerCaptureDeviceProvider::cameras() { return devicesOfClass("Video/Source"); }

std::vector<CaptureDevice> GStreamerCaptureDeviceProvider::devicesOfClass(const char* deviceClass) const {
  std::vector<CaptureDevice> found;
  if (!initialiseGStreamer(log_)) {
    return found;
  }
  const std::unique_ptr<GstDeviceMonitor, MonitorUnref> monitor(gst_device_monitor_new());
  // Without a provider for the class there is nothing to probe (no filter is added then).
  if (gst_device_monitor_add_filter(monitor.get(), deviceClass, nullptr) == 0) {
    return found;
  }
  // Not started: each provider probes once, synchronously, and nothing keeps watching.
  const std::unique_ptr<GList, DeviceListFree> devices(gst_device_monitor_get_devices(monitor.get()));
  for (GList* item = devices.get(); item != nullptr; item = item->next) {
    GstDevice* device = GST_DEVICE(item->data);
    const std::unique_ptr<gchar, GFree> displayName(gst_device_get_display_name(device));
    const std::unique_ptr<GstStructure, StructureFree> properties(gst_device_get_properties(device));
    // A device without a property structure, or a key whose field is missing or not a string,
    // yields nothing; the key is copied because a string_view need not end in a null.
    const auto property = [&properties](std::string_view key) -> std::optional<std::string> {
      if (!properties) {
        return std::nullopt;
      }
      const std::string name(key);
      const gchar* value = gst_structure_get_string(properties.get(), name.c_str());
      return value ? std::optional<std::string>(value) : std::nullopt;
    };
    // A device without a display name is listed with an empty name.
    std::string name = displayName ? std::string(displayName.get()) : std::string();
    std::string id = uniqueID(property, name);
    found.push_back(CaptureDevice{.uniqueID = std::move(id), .localizedName = std::move(name)});
  }
  return found;
}

}  // namespace pelk::desktop
