#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Core/Logger.h"
#include "Platform/Desktop/CaptureDeviceProvider.h"

namespace pelk::desktop {

// Capture devices from GStreamer's device monitor: microphones are the devices of class
// "Audio/Source", cameras those of class "Video/Source". Each call builds a monitor of its own and
// probes its providers synchronously (no monitoring in between: the pane asks again each time it
// is shown). GStreamer is initialised at the first call of the process; should that fail, the
// failure is logged once and every list is empty.
//
// Thread-safety: any thread; calls share nothing but GStreamer's own registry.
// Time-outs: none of its own. A call lasts as long as the installed device providers' probes;
// where no sound server or video device exists, these return at once with nothing.
class GStreamerCaptureDeviceProvider final : public CaptureDeviceProvider {
 public:
  // The device properties that name a device, in the order they are tried; the first one present
  // with non-empty text is the device's id, and a device with none of them is named by its
  // display name. All of them stay the same across restarts of the sound server and of the
  // machine: the node name of PipeWire and PulseAudio devices (e.g.
  // "alsa_input.usb-Vendor_Mic-00.mono-fallback"), PipeWire's object path, and the device node
  // of video and ALSA devices. PipeWire's "object.serial" is left out on purpose: it is counted up
  // at each start of the server, so a choice stored under it would be stale after the next login.
  static constexpr std::array<std::string_view, 4> idProperties = {
      "node.name", "object.path", "api.v4l2.path", "device.path"};

  // A device's id from its properties (`property` gives a property's text, or nothing when it is
  // absent or not text) and its display name, by the rule above.
  static std::string uniqueID(const std::function<std::optional<std::string>(std::string_view key)>& property,
                              std::string_view displayName);

  GStreamerCaptureDeviceProvider();

  std::vector<CaptureDevice> microphones() override;
  std::vector<CaptureDevice> cameras() override;

 private:
  std::vector<CaptureDevice> devicesOfClass(const char* deviceClass) const;

  const core::Logger log_;
};

}  // namespace pelk::desktop
