/*
 * Builds the Audio & Video pane from two capture-device pickers and keeps them in step with the
 * view model in both ways. A changed device list refills its picker together with the current
 * stored choice. A changed stored choice only reselects. A user's pick goes straight to the view
 * model's setter. Mapping the pane refreshes the devices, which comes back to the pickers through
 * the lists' change signals.
 */
#include "Pelk/App/AudioVideoSettingsView.h"

#include <utility>

#include "Pelk/App/AudioVideoSettingsViewModel.h"

namespace pelk {

AudioVideoSettingsView::AudioVideoSettingsView(std::shared_ptr<AudioVideoSettingsViewModel> viewModel)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 20),
      viewModel_(std::move(viewModel)),
      microphonePicker_(microphoneHeader),
      cameraPicker_(cameraHeader) {
  set_margin(20);
  append(microphonePicker_);
  append(cameraPicker_);

  // Member slots: the view model may outlive this view, and sigc::trackable then disconnects them.
  viewModel_->microphones.didChange().connect(sigc::hide(sigc::mem_fun(*this, &AudioVideoSettingsView::microphonesChanged)));
  viewModel_->cameras.didChange().connect(sigc::hide(sigc::mem_fun(*this, &AudioVideoSettingsView::camerasChanged)));
  viewModel_->storedChoicesChanged().connect(sigc::mem_fun(*this, &AudioVideoSettingsView::storedChoicesChanged));
  microphonePicker_.picked().connect(sigc::mem_fun(*this, &AudioVideoSettingsView::microphonePicked));
  cameraPicker_.picked().connect(sigc::mem_fun(*this, &AudioVideoSettingsView::cameraPicked));
  signal_map().connect(sigc::mem_fun(*this, &AudioVideoSettingsView::cameIntoView));

  // Fill both pickers from the lists the view model already holds, so they show its current state
  // before any change is signalled.
  microphonesChanged();
  camerasChanged();
}

// refreshDevices replaces both published lists; the didChange connections above then refill the
// pickers with the new devices.
void AudioVideoSettingsView::cameIntoView() { viewModel_->refreshDevices(); }

void AudioVideoSettingsView::microphonesChanged() {
  microphonePicker_.show(viewModel_->microphones.get(), viewModel_->selectedMicrophoneId());
}

void AudioVideoSettingsView::camerasChanged() {
  cameraPicker_.show(viewModel_->cameras.get(), viewModel_->selectedCameraId());
}

void AudioVideoSettingsView::storedChoicesChanged() {
  microphonePicker_.select(viewModel_->selectedMicrophoneId());
  cameraPicker_.select(viewModel_->selectedCameraId());
}

void AudioVideoSettingsView::microphonePicked(const std::string& uniqueID) {
  viewModel_->setSelectedMicrophoneId(uniqueID);
}

void AudioVideoSettingsView::cameraPicked(const std::string& uniqueID) { viewModel_->setSelectedCameraId(uniqueID); }

}  // namespace pelk
