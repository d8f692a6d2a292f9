/*
 * Builds the General pane: an appearance segmented control bound directly to the appearanceMode
 * setting, and a display-name row driven by its own view model. updating_ marks the view's own
 * writes to its widgets, so the toggled and changed handlers do not echo them back as user edits.
 * Any view-model change redraws the whole profile row through showViewModel. The account is loaded
 * each time the pane is mapped and saved from the button, both as main-thread tasks.
 */
#include "Pelk/App/GeneralSettingsView.h"

#include <glib.h>

#include <optional>
#include <utility>

#include "Pelk/App/GeneralSettingsViewModel.h"
#include "Pelk/Account/PelkAPIClient.h"
#include "Platform/Core/MainExecutor.h"
#include "Platform/Core/SettingsStore.h"
#include "Platform/Core/Task.h"

namespace pelk {

GeneralSettingsView::GeneralSettingsView(std::shared_ptr<core::SettingsStore> settings,
                                         std::shared_ptr<PelkAPIClient> apiClient)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 12),
      settings_(std::move(settings)),
      viewModel_(std::make_shared<GeneralSettingsViewModel>(std::move(apiClient))) {
  set_name("general-settings");
  set_margin(20);
  append(makeAppearancePicker());
  append(makeProfileSection());

  showStoredAppearance();
  // A plain lambda capturing this is not tied to the view's lifetime, so the connection is kept
  // and cut in the destructor; otherwise the store could call into a destroyed view.
  settingsConnection_ = settings_->changed().connect([this](const std::string& key) {
    if (key == appearanceModeKey) showStoredAppearance();
  });

  for (auto* published : {&viewModel_->displayName, &viewModel_->originalDisplayName}) {
    published->didChange().connect(sigc::hide(sigc::mem_fun(*this, &GeneralSettingsView::showViewModel)));
  }
  viewModel_->isSaving.didChange().connect(sigc::hide(sigc::mem_fun(*this, &GeneralSettingsView::showViewModel)));
  viewModel_->error.didChange().connect(sigc::hide(sigc::mem_fun(*this, &GeneralSettingsView::showViewModel)));
  showViewModel();

  // Loads on every mapping, not only the first, so the name is fetched again each time the pane is
  // shown.
  signal_map().connect(sigc::mem_fun(*this, &GeneralSettingsView::startLoad));
}

GeneralSettingsView::~GeneralSettingsView() { settingsConnection_.disconnect(); }

Gtk::Widget& GeneralSettingsView::makeAppearancePicker() {
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 12);
  auto* title = Gtk::make_managed<Gtk::Label>("Appearance");
  title->set_hexpand(true);
  title->set_xalign(0);
  row->append(*title);
  // Grouped toggle buttons drawn as one control: GTK's segmented picker.
  auto* picker = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL);
  picker->add_css_class("linked");
  for (std::size_t i = 0; i < segments.size(); ++i) {
    auto* button = Gtk::make_managed<Gtk::ToggleButton>(std::string(segments[i].title));
    // Joining each button to the first one's group makes them exclusive: turning one on turns the
    // others off, so a single click toggles two buttons.
    if (i > 0) button->set_group(*segmentButtons_[0]);
    button->signal_toggled().connect([this, i] { segmentToggled(i); });
    segmentButtons_[i] = button;
    picker->append(*button);
  }
  row->append(*picker);
  return *row;
}

Gtk::Widget& GeneralSettingsView::makeProfileSection() {
  auto* section = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 6);
  auto* header = Gtk::make_managed<Gtk::Label>("Profile");
  header->set_xalign(0);
  header->add_css_class("heading");
  section->append(*header);

  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
  row->set_valign(Gtk::Align::CENTER);
  auto* title = Gtk::make_managed<Gtk::Label>("Display Name");
  row->append(*title);
  displayNameField_.set_placeholder_text("Display Name");
  displayNameField_.set_hexpand(true);
  displayNameField_.signal_changed().connect(sigc::mem_fun(*this, &GeneralSettingsView::fieldEdited));
  row->append(displayNameField_);
  saveButton_.signal_clicked().connect(sigc::mem_fun(*this, &GeneralSettingsView::startSave));
  row->append(saveButton_);
  section->append(*row);

  errorLabel_.set_xalign(0);
  errorLabel_.set_wrap(true);
  errorLabel_.add_css_class("caption");
  errorLabel_.add_css_class("error");  // the theme's red
  section->append(errorLabel_);
  return *section;
}

void GeneralSettingsView::showStoredAppearance() {
  // An unset setting reads as "system".
  const std::string mode = settings_->get<std::string>(appearanceModeKey).value_or("system");
  updating_ = true;
  // A stored value that is none of the three selects no segment.
  for (std::size_t i = 0; i < segments.size(); ++i) segmentButtons_[i]->set_active(segments[i].value == mode);
  updating_ = false;
}

void GeneralSettingsView::segmentToggled(std::size_t index) {
  // Toggles also fire for the button being turned off; only the one turned on writes. Writes made
  // by showStoredAppearance are skipped, so the store is not rewritten with the value it just
  // reported.
  if (updating_ || !segmentButtons_[index]->get_active()) return;
  settings_->set(appearanceModeKey, segments[index].value);
}

void GeneralSettingsView::fieldEdited() {
  if (updating_) return;
  // Each keystroke copies the text into the view model, whose change calls showViewModel; the
  // texts then match, so the entry is left alone.
  viewModel_->displayName = std::string(displayNameField_.get_text());
}

void GeneralSettingsView::showViewModel() {
  const GeneralSettingsViewModel& model = *viewModel_;
  const std::string& name = model.displayName.get();
  // The entry holds UTF-8 only; text that is not stays in the view model.
  if (g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr) && std::string(displayNameField_.get_text()) != name) {
    updating_ = true;
    displayNameField_.set_text(name);
    updating_ = false;
  }
  saveButton_.set_sensitive(model.canSave());
  errorLabel_.set_text(model.error.get().value_or(""));
  errorLabel_.set_visible(model.error.get().has_value());
}

void GeneralSettingsView::startLoad() {
  // The task captures the shared view model, not this, so the view model stays alive if the pane
  // is destroyed while a load or save is running.
  core::spawn(core::mainExecutor(), [viewModel = viewModel_]() -> core::awaitable<void> {
    co_await viewModel->loadAccount();
  });
}

void GeneralSettingsView::startSave() {
  core::spawn(core::mainExecutor(), [viewModel = viewModel_]() -> core::awaitable<void> {
    co_await viewModel->saveDisplayName();
  });
}

}  // namespace pelk
