// Capture devices from GStreamer's device monitor: a device provider of the test's own, registered
// with GStreamer, offers devices with the properties real sound and video systems give, and the
// lists come back in its order with the ids chosen from those properties. The system's own
// providers run beside it (in the headless wrapper, with no sound server or camera, they offer
// nothing), so the checks look at the test's devices only.
#include <gmock/gmock.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <future>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "Platform/Desktop/GStreamerCaptureDeviceProvider.h"

namespace pelk::desktop {

void PrintTo(const CaptureDevice& device, std::ostream* out) {
  *out << "{\"" << device.uniqueID << "\", \"" << device.localizedName << "\"}";
}

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A device as the test's provider offers it: its class, display name (none: not set) and
// properties (none: the device has no property structure at all).
struct OfferedDevice {
  std::string deviceClass;
  std::optional<std::string> displayName;
  GstStructure* properties = nullptr;  // owned by the offer; copied into each device made from it
};

std::mutex offeredMutex;
std::vector<OfferedDevice> offered;  // guarded by offeredMutex

// Ids of the test's devices all start with this (display names too, where ids fall back to them).
constexpr const char* mark = "pelk-test";

}  // namespace
}  // namespace pelk::desktop

// The test's device provider and device types (GObject's C types, so outside any namespace).
extern "C" {
struct PelkTestDevice {
  GstDevice parent;
};
struct PelkTestDeviceClass {
  GstDeviceClass parent_class;
};
G_DEFINE_TYPE(PelkTestDevice, pelk_test_device, GST_TYPE_DEVICE)
static void pelk_test_device_class_init(PelkTestDeviceClass*) {}
static void pelk_test_device_init(PelkTestDevice*) {}

struct PelkTestDeviceProvider {
  GstDeviceProvider parent;
};
struct PelkTestDeviceProviderClass {
  GstDeviceProviderClass parent_class;
};
G_DEFINE_TYPE(PelkTestDeviceProvider, pelk_test_device_provider, GST_TYPE_DEVICE_PROVIDER)

static GList* pelk_test_device_provider_probe(GstDeviceProvider*) {
  const std::lock_guard lock(pelk::desktop::offeredMutex);
  GList* devices = nullptr;
  for (const pelk::desktop::OfferedDevice& offer : pelk::desktop::offered) {
    // Every real device states what it can produce; the monitor matches that against its filter.
    GstCaps* caps = gst_caps_new_any();
    GObject* device = G_OBJECT(g_object_new(pelk_test_device_get_type(), "device-class", offer.deviceClass.c_str(),
                                            "display-name", offer.displayName ? offer.displayName->c_str() : nullptr,
                                            "caps", caps, "properties", offer.properties, nullptr));
    gst_caps_unref(caps);
    devices = g_list_append(devices, device);
  }
  return devices;
}
static void pelk_test_device_provider_class_init(PelkTestDeviceProviderClass* klass) {
  GstDeviceProviderClass* providerClass = GST_DEVICE_PROVIDER_CLASS(klass);
  providerClass->probe = pelk_test_device_provider_probe;
  gst_device_provider_class_set_static_metadata(providerClass, "Pelk test devices", "Source/Audio/Video",
                                                "Capture devices set by a test", "Pelk");
}
static void pelk_test_device_provider_init(PelkTestDeviceProvider*) {}
}

namespace pelk::desktop {
namespace {

class GStreamerCaptureDeviceProviderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    GError* error = nullptr;
    ASSERT_TRUE(gst_init_check(nullptr, nullptr, &error)) << (error ? error->message : "");
    static std::once_flag registered;
    std::call_once(registered, [] {
      gst_device_provider_register(nullptr, "pelktestdevices", GST_RANK_PRIMARY,
                                   pelk_test_device_provider_get_type());
    });
  }

  void TearDown() override { offer({}); }

  // What the test's provider offers from now on.
  static void offer(std::vector<OfferedDevice> devices) {
    const std::lock_guard lock(offeredMutex);
    for (OfferedDevice& device : offered) {
      if (device.properties) gst_structure_free(device.properties);
    }
    offered = std::move(devices);
  }

  // The test's own devices among those listed, in the listed order.
  static std::vector<CaptureDevice> ours(const std::vector<CaptureDevice>& listed) {
    std::vector<CaptureDevice> found;
    std::copy_if(listed.begin(), listed.end(), std::back_inserter(found), [](const CaptureDevice& device) {
      return device.uniqueID.starts_with(mark) || device.localizedName.starts_with(mark);
    });
    return found;
  }

  GStreamerCaptureDeviceProvider provider_;
};

TEST_F(GStreamerCaptureDeviceProviderTest, IdsComeFromTheFirstStableTextPropertyElseTheDisplayName) {
  offer({
      // PipeWire: the node name, not the serial, which is counted up at each start of the server.
      {"Audio/Source", "pelk-test PipeWire Mic",
       gst_structure_new("pipewire-proplist", "object.serial", G_TYPE_STRING, "pelk-test-serial-42", "node.name",
                         G_TYPE_STRING, "pelk-test-alsa_input.usb-Yeti", "object.path", G_TYPE_STRING,
                         "pelk-test-alsa:pcm:1", nullptr)},
      // Serial only, as a number: the display name.
      {"Audio/Source", "pelk-test Serial Only",
       gst_structure_new("pipewire-proplist", "object.serial", G_TYPE_UINT64, guint64{57}, nullptr)},
      {"Audio/Source", "pelk-test Object Path",
       gst_structure_new("pipewire-proplist", "object.path", G_TYPE_STRING, "pelk-test-alsa:pcm:2", nullptr)},
      // A node name that is empty or not text is passed over.
      {"Audio/Source", "pelk-test ALSA",
       gst_structure_new("alsa-proplist", "node.name", G_TYPE_STRING, "", "device.path", G_TYPE_STRING,
                         "pelk-test-hw:1,0", nullptr)},
      {"Audio/Source", "pelk-test Odd Node",
       gst_structure_new("pulse-proplist", "node.name", G_TYPE_INT, 17, nullptr)},
      {"Audio/Source", "pelk-test No Properties", nullptr},
      {"Audio/Source", std::nullopt,
       gst_structure_new("alsa-proplist", "device.path", G_TYPE_STRING, "pelk-test-unnamed", nullptr)},
  });
  EXPECT_THAT(ours(provider_.microphones()),
              ElementsAre(CaptureDevice{"pelk-test-alsa_input.usb-Yeti", "pelk-test PipeWire Mic"},
                          CaptureDevice{"pelk-test Serial Only", "pelk-test Serial Only"},
                          CaptureDevice{"pelk-test-alsa:pcm:2", "pelk-test Object Path"},
                          CaptureDevice{"pelk-test-hw:1,0", "pelk-test ALSA"},
                          CaptureDevice{"pelk-test Odd Node", "pelk-test Odd Node"},
                          CaptureDevice{"pelk-test No Properties", "pelk-test No Properties"},
                          CaptureDevice{"pelk-test-unnamed", ""}));
}

TEST_F(GStreamerCaptureDeviceProviderTest, EachListHoldsItsClassInTheGivenOrderDuplicatesKept) {
  const auto v4l2 = [](const char* path) {
    return gst_structure_new("v4l2deviceprovider", "api.v4l2.path", G_TYPE_STRING, path, "device.path",
                             G_TYPE_STRING, "pelk-test-other", nullptr);
  };
  offer({
      {"Video/Source", "pelk-test Webcam", v4l2("pelk-test-/dev/video2")},
      {"Audio/Source", "pelk-test Mic", nullptr},
      {"Video/Source", "pelk-test Webcam", v4l2("pelk-test-/dev/video0")},
      {"Audio/Sink", "pelk-test Speakers", nullptr},
      {"Video/Source", "pelk-test Webcam", v4l2("pelk-test-/dev/video2")},
      {"Audio/Source", "pelk-test Mic", nullptr},
  });
  EXPECT_THAT(ours(provider_.cameras()), ElementsAre(CaptureDevice{"pelk-test-/dev/video2", "pelk-test Webcam"},
                                                     CaptureDevice{"pelk-test-/dev/video0", "pelk-test Webcam"},
                                                     CaptureDevice{"pelk-test-/dev/video2", "pelk-test Webcam"}));
  EXPECT_THAT(ours(provider_.microphones()),
              ElementsAre(CaptureDevice{"pelk-test Mic", "pelk-test Mic"}, CaptureDevice{"pelk-test Mic", "pelk-test Mic"}));
}

TEST_F(GStreamerCaptureDeviceProviderTest, EachCallAsksAfresh) {
  offer({{"Audio/Source", "pelk-test First", nullptr}});
  EXPECT_THAT(ours(provider_.microphones()), ElementsAre(CaptureDevice{"pelk-test First", "pelk-test First"}));
  offer({});
  EXPECT_THAT(ours(provider_.microphones()), IsEmpty());
  offer({{"Audio/Source", "pelk-test Second", nullptr}});
  EXPECT_THAT(ours(provider_.microphones()), ElementsAre(CaptureDevice{"pelk-test Second", "pelk-test Second"}));
}

// The system's own providers, with whatever sound and video this machine has (none in CI): the
// lists come back, from several threads at once, and say the same each time.
TEST_F(GStreamerCaptureDeviceProviderTest, TheSystemsDevicesAreListedFromAnyThreadWithoutHanging) {
  std::vector<std::future<std::pair<std::vector<CaptureDevice>, std::vector<CaptureDevice>>>> listings;
  for (int i = 0; i < 4; ++i) {
    listings.push_back(std::async(std::launch::async, [] {
      GStreamerCaptureDeviceProvider provider;
      return std::pair(provider.microphones(), provider.cameras());
    }));
  }
  const auto first = listings.front().get();
  for (std::size_t i = 1; i < listings.size(); ++i) {
    EXPECT_EQ(listings[i].get(), first);
  }
  for (const auto& device : first.first) {
    EXPECT_FALSE(device.uniqueID.empty() && device.localizedName.empty());
  }
}

}  // namespace
}  // namespace pelk::desktop
