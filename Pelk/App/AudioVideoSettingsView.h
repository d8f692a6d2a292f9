#pragma once

#include <gtkmm/box.h>

#include <memory>

#include "Pelk/App/CaptureDevicePicker.h"

namespace pelk {

class AudioVideoSettingsViewModel;

// The settings window's "Audio & Video" pane: the sections "Microphone" and "Camera", each with
// its "Input Device" picker over the view model's list and stored choice. A pick is stored at
// once, and a choice stored by anyone is selected once the store tells of it. The devices are
// listed again each time the pane comes into view (mapped), and only then: a device plugged in
// while the pane is on screen shows up the next time it is shown.
//
// Thread-safety: main thread only (GTK). The view keeps its view model alive.
class AudioVideoSettingsView : public Gtk::Box {
 public:
  static constexpr const char* microphoneHeader = "Microphone";
  static constexpr const char* cameraHeader = "Camera";

  explicit AudioVideoSettingsView(std::shared_ptr<AudioVideoSettingsViewModel> viewModel);

  const std::shared_ptr<AudioVideoSettingsViewModel>& viewModel() const noexcept { return viewModel_; }
  CaptureDevicePicker& microphonePicker() noexcept { return microphonePicker_; }
  CaptureDevicePicker& cameraPicker() noexcept { return cameraPicker_; }

 private:
  void cameIntoView();
  void microphonesChanged();
  void camerasChanged();
  void storedChoicesChanged();
  void microphonePicked(const std::string& uniqueID);
  void cameraPicked(const std::string& uniqueID);

  const std::shared_ptr<AudioVideoSettingsViewModel> viewModel_;
  CaptureDevicePicker microphonePicker_;
  CaptureDevicePicker cameraPicker_;
};

}  // namespace pelk
