#pragma once

#include <gio/gio.h>
#include <gtkmm/application.h>
#include <sigc++/trackable.h>

#include <memory>
#include <optional>
#include <vector>

#include "Pelk/MenuBar/MenuBarIcon.h"
#include "Platform/Desktop/StatusNotifierItem.h"
#include "Platform/Desktop/TrayPanel.h"

namespace pelk {

class MenuBarView;
class MenuBarViewModel;

// The menu-bar extra: the tray item whose activation toggles the panel holding MenuBarView, and
// whose icon and tooltip follow the model's marks (the drawn label, or the symbolic mark for the
// host to tint while neither mark is set). Without a tray host the panel is reached through the
// application action "toggle-panel" instead.
//
// Once a host has shown the item the application stays alive with its main window closed (the
// item is then the way back); without a host, closing the last window ends it as usual.
//
// Thread-safety: main thread only.
class MenuBarExtra : public sigc::trackable {
 public:
  // `bus` may be null (no session bus): then there is no tray item, only the panel.
  MenuBarExtra(Gtk::Application& application, MenuBarViewModel& viewModel, GDBusConnection* bus);
  ~MenuBarExtra();
  MenuBarExtra(const MenuBarExtra&) = delete;
  MenuBarExtra& operator=(const MenuBarExtra&) = delete;

  static MenuBarIcon label(const MenuBarViewModel& viewModel);
  // The images the tray host is given for `icon`: the label at 1 and 2 pixels per point.
  static std::vector<desktop::StatusNotifierItem::Pixmap> pixmaps(const MenuBarIcon& icon);

  // `activationToken`: the tray host's, for the panel's presentation ("" for none).
  void togglePanel(std::optional<desktop::TrayPanel::Point> anchor = std::nullopt,
                   const std::string& activationToken = {});

  desktop::TrayPanel& panel() noexcept { return *panel_; }
  desktop::StatusNotifierItem* item() noexcept { return item_.get(); }
  MenuBarView& view() noexcept { return *view_; }

 private:
  void refreshLabel();
  void itemRegistered();
  void terminate();

  Gtk::Application& application_;
  MenuBarViewModel& viewModel_;
  std::unique_ptr<desktop::TrayPanel> panel_;
  std::unique_ptr<MenuBarView> view_;
  std::unique_ptr<desktop::StatusNotifierItem> item_;
  bool holdingApplication_ = false;
  std::optional<MenuBarIcon> shownLabel_;
};

}  // namespace pelk
