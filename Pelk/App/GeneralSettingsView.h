#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>
#include <gtkmm/togglebutton.h>
#include <sigc++/connection.h>

#include <array>
#include <memory>
#include <string>
#include <string_view>

namespace pelk {

class GeneralSettingsViewModel;
class PelkAPIClient;

namespace core {
class SettingsStore;
}

// The settings window's General pane: the "Appearance" choice, written to the persisted
// "appearanceMode" the moment a segment is chosen, and the "Profile" section with the display
// name, its "Save" button and the red message under the row.
//
// The view model is made with the view and held by it; every showing of the pane (GTK "map")
// starts a load, and "Save" starts a save, each a main-actor task that holds the view model
// until it ends (nothing cancels them). Return in the field does not save.
//
// Thread-safety: main thread only (GTK).
class GeneralSettingsView : public Gtk::Box {
 public:
  static constexpr const char* appearanceModeKey = "appearanceMode";
  struct Segment {
    std::string_view title;
    std::string_view value;
  };
  static constexpr std::array<Segment, 3> segments = {{{"System", "system"}, {"Light", "light"}, {"Dark", "dark"}}};

  GeneralSettingsView(std::shared_ptr<core::SettingsStore> settings, std::shared_ptr<PelkAPIClient> apiClient);
  ~GeneralSettingsView() override;

  const std::shared_ptr<GeneralSettingsViewModel>& viewModel() const noexcept { return viewModel_; }

  // For tests and screenshots: the widgets a user works with.
  Gtk::ToggleButton& segmentButton(std::size_t index) { return *segmentButtons_.at(index); }
  Gtk::Entry& displayNameField() noexcept { return displayNameField_; }
  Gtk::Button& saveButton() noexcept { return saveButton_; }
  Gtk::Label& errorLabel() noexcept { return errorLabel_; }

 private:
  Gtk::Widget& makeAppearancePicker();
  Gtk::Widget& makeProfileSection();
  void showStoredAppearance();
  void segmentToggled(std::size_t index);
  void fieldEdited();
  void showViewModel();
  void startLoad();
  void startSave();

  const std::shared_ptr<core::SettingsStore> settings_;
  const std::shared_ptr<GeneralSettingsViewModel> viewModel_;
  std::array<Gtk::ToggleButton*, segments.size()> segmentButtons_{};
  Gtk::Entry displayNameField_;
  Gtk::Button saveButton_{"Save"};
  Gtk::Label errorLabel_;
  bool updating_ = false;  // set while the view writes its own widgets, so their signals are ignored
  sigc::connection settingsConnection_;
};

}  // namespace pelk
