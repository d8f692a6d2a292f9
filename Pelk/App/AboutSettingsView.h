#pragma once

#include <gtkmm/box.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/linkbutton.h>

#include <functional>
#include <string>

namespace pelk {

// The settings window's About pane: the application's icon at 96 by 96, "Pelk", the tagline, the
// version line and a link to the production web application (always production, whatever backend
// is chosen). The version strings are read when the pane is built.
//
// Thread-safety: main thread only (GTK).
class AboutSettingsView : public Gtk::Box {
 public:
  static constexpr const char* iconName = "com.pelk.desktop";
  static constexpr int iconSize = 96;
  static constexpr const char* productName = "Pelk";
  static constexpr const char* tagline = "Version control for coding agents";

  // Opens an address in the user's browser; true when it was handed on.
  using OpenURL = std::function<bool(const std::string& url)>;

  // `openURL` defaults to desktop::URLLauncher::open.
  explicit AboutSettingsView(OpenURL openURL = {});

  // "Version <version> (<build>)".
  static std::string versionLine(const std::string& version, const std::string& build);
  // The production web application's host ("app.pelk.dev") and its address with the secure scheme
  // and no path.
  static std::string linkTitle();
  static std::string linkAddress();

  Gtk::Image& icon() noexcept { return icon_; }
  Gtk::Label& versionLabel() noexcept { return versionLabel_; }
  Gtk::LinkButton& link() noexcept { return link_; }

 private:
  const OpenURL openURL_;
  Gtk::Image icon_;
  Gtk::Label versionLabel_;
  Gtk::LinkButton link_;
};

}  // namespace pelk
