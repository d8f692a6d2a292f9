#pragma once

#include <sigc++/signal.h>
#include <sigc++/trackable.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Core/Published.h"
#include "Platform/Desktop/CaptureDevice.h"

namespace pelk {

namespace core {
class SettingsStore;
}
namespace desktop {
class CaptureDeviceProvider;
}

// The Audio and Video pane's state: the microphones and cameras found by the last refresh, and
// the user's choice of each, kept in the settings store ("" is the system default). The lists are
// never compared with the choices: a stored device that is gone stays stored until the user picks
// again.
//
// Thread-safety: main thread only. refreshDevices blocks for as long as the provider's listing
// (see the provider for its time-outs).
class AudioVideoSettingsViewModel : public sigc::trackable {
 public:
  static constexpr const char* selectedMicrophoneIdKey = "selectedMicrophoneId";
  static constexpr const char* selectedCameraIdKey = "selectedCameraId";

  AudioVideoSettingsViewModel(std::shared_ptr<desktop::CaptureDeviceProvider> devices,
                              std::shared_ptr<core::SettingsStore> settings);
  AudioVideoSettingsViewModel(const AudioVideoSettingsViewModel&) = delete;
  AudioVideoSettingsViewModel& operator=(const AudioVideoSettingsViewModel&) = delete;

  core::Published<std::vector<desktop::CaptureDevice>> microphones;
  core::Published<std::vector<desktop::CaptureDevice>> cameras;

  // The stored choice; "" when none is stored or the stored value is not text.
  std::string selectedMicrophoneId() const;
  std::string selectedCameraId() const;
  // Stores the choice as given; "" is stored as "", never removed.
  void setSelectedMicrophoneId(std::string_view uniqueID);
  void setSelectedCameraId(std::string_view uniqueID);

  // Told after either stored choice changed, whoever changed it (on a later turn of the main
  // loop, as the settings store tells its changes).
  sigc::signal<void()>& storedChoicesChanged() noexcept { return storedChoicesChanged_; }

  // Replaces both lists with the provider's, microphones first, in the order given.
  void refreshDevices();

 private:
  std::string stored(const char* key) const;
  void settingChanged(const std::string& key);

  const std::shared_ptr<desktop::CaptureDeviceProvider> devices_;
  const std::shared_ptr<core::SettingsStore> settings_;
  sigc::signal<void()> storedChoicesChanged_;
};

}  // namespace pelk
