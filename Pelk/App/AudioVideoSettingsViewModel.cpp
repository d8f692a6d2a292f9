/*
 * Reads and writes the two device choices as string settings and lists capture devices on request.
 * Any store change to either key, made here or elsewhere, is passed on as the single
 * storedChoicesChanged signal.
 */
#include "Pelk/App/AudioVideoSettingsViewModel.h"

#include <optional>
#include <utility>

#include "Platform/Core/SettingsStore.h"
#include "Platform/Desktop/CaptureDeviceProvider.h"

namespace pelk {

AudioVideoSettingsViewModel::AudioVideoSettingsViewModel(std::shared_ptr<desktop::CaptureDeviceProvider> devices,
                                                         std::shared_ptr<core::SettingsStore> settings)
    : devices_(std::move(devices)), settings_(std::move(settings)) {
  // A member slot: sigc::trackable disconnects it when the view model goes before the store.
  settings_->changed().connect(sigc::mem_fun(*this, &AudioVideoSettingsViewModel::settingChanged));
}

void AudioVideoSettingsViewModel::settingChanged(const std::string& key) {
  // Other keys are ignored. Either key fires the same signal, so listeners re-read both choices.
  if (key == selectedMicrophoneIdKey || key == selectedCameraIdKey) {
    storedChoicesChanged_.emit();
  }
}

std::string AudioVideoSettingsViewModel::stored(const char* key) const {
  // A missing key and a non-text value both come back as "", the same value the pickers use for
  // the system default.
  return settings_->get<std::string>(key).value_or(std::string());
}

std::string AudioVideoSettingsViewModel::selectedMicrophoneId() const { return stored(selectedMicrophoneIdKey); }

std::string AudioVideoSettingsViewModel::selectedCameraId() const { return stored(selectedCameraIdKey); }

void AudioVideoSettingsViewModel::setSelectedMicrophoneId(std::string_view uniqueID) {
  settings_->set(selectedMicrophoneIdKey, uniqueID);
}

void AudioVideoSettingsViewModel::setSelectedCameraId(std::string_view uniqueID) {
  settings_->set(selectedCameraIdKey, uniqueID);
}

void AudioVideoSettingsViewModel::refreshDevices() {
  microphones = devices_->microphones();
  cameras = devices_->cameras();
}

}  // namespace pelk
