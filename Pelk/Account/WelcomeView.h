#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/dropdown.h>
#include <gtkmm/label.h>

#include <memory>
#include <optional>
#include <string>

#include "Pelk/Account/AnimatedPelkLogo.h"
#include "Pelk/Account/BackendPicker.h"
#include "Pelk/Account/LogoTapCounter.h"
#include "Pelk/Account/OffsetBin.h"
#include "Pelk/Core/RGBColor.h"
#include "Platform/Core/Duration.h"
#include "Platform/Core/NotificationCenter.h"

namespace pelk {

class AuthManager;

namespace core {
class Clock;
class SettingsStore;
}  // namespace core

// The signed-out screen of the main window: the animated brand mark, the greeting, the one
// sign-in button, and in the footer the product name and version. Seven taps on the product
// name reveal the backend picker (BackendPicker), for the rest of the process: a welcome screen
// made later starts with it shown.
//
// The main group fades in and rises into place when the screen first comes on screen; the picker
// fades in and slides down from above when revealed. Both are read from `clock` on each frame.
//
// Thread-safety: main thread only (GTK).
class WelcomeView : public Gtk::Box {
 public:
  // Set by the seventh tap on the product name and never cleared while the process runs.
  static inline bool envPickerUnlocked = false;

  struct Collaborators {
    std::shared_ptr<AuthManager> authManager;        // the sign-in button's
    std::shared_ptr<core::SettingsStore> settings;   // "backendTarget", "devServerPort"
    core::NotificationCenter* notifications = &core::NotificationCenter::defaultCenter();
    std::shared_ptr<core::Clock> clock;              // the animations' time
    bool* envPickerUnlocked = &WelcomeView::envPickerUnlocked;  // tests hand in their own flag
  };

  explicit WelcomeView(Collaborators collaborators);
  ~WelcomeView() override;

  static constexpr const char* title = "Welcome to Pelk";
  static constexpr const char* subtitle = "Your live workspace to talk, decide & build.";
  static constexpr const char* signInLabel = "Get started";
  static constexpr const char* productName = "Pelk";
  static constexpr const char* pickerTitle = "Sign in target";
  // "v<version> (<build>)".
  static std::string versionLine();

  // The colours, copied from the brand colours when the view is made.
  const RGBColor bgColor;
  const RGBColor primaryColor;
  const RGBColor textPrimary;
  const RGBColor textSecondary;
  const RGBColor textMuted;

  // One single tap on the footer's product name.
  void handleLogoTap();
  // The sign-in button: the browser sign-in, nothing else.
  void startSignIn();

  bool appeared() const noexcept { return appearedAt_.has_value(); }
  bool showEnvPicker() const noexcept { return showEnvPicker_; }
  int logoTapCount() const noexcept { return tapCounter_.count(); }

  // Applies the animations for the clock's present time; the tick callback calls it each frame.
  void updateAnimations();

  // The parts, for the window's tests.
  AnimatedPelkLogo& logo() noexcept { return logo_; }
  Gtk::Label& productNameLabel() noexcept { return productLabel_; }
  Gtk::Label& titleLabel() noexcept { return titleLabel_; }
  Gtk::Button& signInButton() noexcept { return signInButton_; }
  Gtk::Widget& mainGroup() noexcept { return mainGroup_; }
  OffsetBin& mainGroupBin() noexcept { return mainBin_; }
  Gtk::Widget& pickerGroup() noexcept { return pickerGroup_; }
  OffsetBin& pickerGroupBin() noexcept { return pickerBin_; }
  Gtk::DropDown& picker() noexcept { return picker_; }
  Gtk::Label& captionLabel() noexcept { return captionLabel_; }

 private:
  void buildLayout();
  void onMap();
  void ensureTicking();
  bool tick(const Glib::RefPtr<Gdk::FrameClock>& frameClock);
  void pickerSelectionChanged();
  void settingChanged(const std::string& key);
  void showStoredBackend();
  double secondsSince(core::Duration start) const;

  const std::shared_ptr<AuthManager> authManager_;
  const std::shared_ptr<core::SettingsStore> settings_;
  const std::shared_ptr<core::Clock> clock_;
  BackendPicker backendPicker_;
  LogoTapCounter tapCounter_;

  std::optional<core::Duration> appearedAt_;
  bool showEnvPicker_ = false;
  std::optional<core::Duration> pickerRevealedAt_;
  std::optional<guint> tickID_;
  bool showingStoredBackend_ = false;

  Gtk::Box topSpacer_;
  OffsetBin mainBin_;
  Gtk::Box mainGroup_{Gtk::Orientation::VERTICAL};
  AnimatedPelkLogo logo_;
  Gtk::Label titleLabel_;
  Gtk::Label subtitleLabel_;
  Gtk::Button signInButton_;
  Gtk::Label signInLabel_;
  OffsetBin pickerBin_;
  Gtk::Box pickerGroup_{Gtk::Orientation::VERTICAL, 8};
  Gtk::Label pickerTitleLabel_;
  Gtk::DropDown picker_;
  Gtk::Label captionLabel_;
  Gtk::Box bottomSpacer_;
  Gtk::Box footer_{Gtk::Orientation::VERTICAL, 4};
  Gtk::Label productLabel_;
  Gtk::Label versionLabel_;
};

}  // namespace pelk
