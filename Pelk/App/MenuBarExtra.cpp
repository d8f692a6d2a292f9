#include "Pelk/App/MenuBarExtra.h"

#include <filesystem>
#include <system_error>

#include "Pelk/Core/HelpersFolder.h"
#include "Pelk/MenuBar/MenuBarView.h"
#include "Pelk/MenuBar/MenuBarViewModel.h"

namespace pelk {

namespace {

// The installed icon folder (<prefix>/share/icons, beside the helpers' <prefix>/libexec), for hosts
// that do not look beyond the system's theme folders; "" when the mark is not installed there.
std::string installedIconFolder() {
  const std::filesystem::path helpers = helpersFolder();
  if (helpers.empty()) return "";
  const std::filesystem::path icons = helpers.parent_path().parent_path() / "share" / "icons";
  std::error_code error;
  const auto mark = icons / "hicolor" / "symbolic" / "apps" / (std::string(MenuBarIcon::symbolicIconName) + ".svg");
  return std::filesystem::exists(mark, error) ? icons.string() : "";
}

}  // namespace

MenuBarExtra::MenuBarExtra(Gtk::Application& application, MenuBarViewModel& viewModel, GDBusConnection* bus)
    : application_(application),
      viewModel_(viewModel),
      panel_(std::make_unique<desktop::TrayPanel>()),
      view_(std::make_unique<MenuBarView>(viewModel, MenuBarView::Actions{
                                                         // The model's tasks may run this after the extra is gone; the
                                                         // application outlives them.
                                                         .openWindow = [&application] { application.activate(); },
                                                         .terminate = [this] { terminate(); },
                                                     })) {
  panel_->set_name("menu-bar-panel");
  panel_->set_title("Pelk");
  panel_->set_child(*view_);
  if (bus) {
    item_ = std::make_unique<desktop::StatusNotifierItem>(bus, "com.pelk.desktop", "Pelk");
    item_->setIconThemePath(installedIconFolder());
    item_->activated().connect([this](int x, int y, const std::string& activationToken) {
      togglePanel(desktop::TrayPanel::Point{x, y}, activationToken);
    });
    item_->registeredSignal().connect(sigc::mem_fun(*this, &MenuBarExtra::itemRegistered));
  }
  refreshLabel();
  viewModel_.objectDidChange().connect(sigc::mem_fun(*this, &MenuBarExtra::refreshLabel));
}

MenuBarExtra::~MenuBarExtra() {
  item_.reset();
  panel_->hide();
  if (holdingApplication_) application_.release();
}

std::vector<desktop::StatusNotifierItem::Pixmap> MenuBarExtra::pixmaps(const MenuBarIcon& icon) {
  // Read once: the mark is compiled in and does not change.
  static const Cairo::RefPtr<Cairo::ImageSurface> small = MenuBarIcon::loadAsset(MenuBarIcon::markSize);
  static const Cairo::RefPtr<Cairo::ImageSurface> large = MenuBarIcon::loadAsset(MenuBarIcon::markSize * 2);
  const auto pixmap = [&icon](int scale, const Cairo::RefPtr<Cairo::ImageSurface>& asset) {
    const auto surface = icon.draw(scale, asset);
    return desktop::StatusNotifierItem::Pixmap::fromPremultipliedARGB32(surface->get_width(), surface->get_height(),
                                                                        surface->get_stride(), surface->get_data());
  };
  return {pixmap(1, small), pixmap(2, large)};
}

MenuBarIcon MenuBarExtra::label(const MenuBarViewModel& viewModel) {
  return MenuBarIcon{.hasUnread = viewModel.unreadCount.get() > 0,
                     .hasLiveSession = viewModel.hasActiveHumanSessions()};
}

void MenuBarExtra::togglePanel(std::optional<desktop::TrayPanel::Point> anchor, const std::string& activationToken) {
  if (!panel_->get_visible() && !panel_->get_application()) application_.add_window(*panel_);
  panel_->toggle(anchor, activationToken);
}

void MenuBarExtra::refreshLabel() {
  if (!item_) return;
  const MenuBarIcon icon = label(viewModel_);
  // The model tells of every change; the label is drawn again only when its marks change.
  if (shownLabel_ == icon) return;
  shownLabel_ = icon;
  // The drawn images also for the neutral state: hosts that cannot find the symbolic icon show them.
  item_->setIcon(icon.iconName(), pixmaps(icon));
  item_->setToolTip({icon.toolTipTitle(), icon.toolTipDescription()});
}

void MenuBarExtra::terminate() {
  // The application's own Quit, which closes its windows first; a bare quit where it has none.
  if (application_.has_action("quit")) {
    application_.activate_action("quit");
  } else {
    application_.quit();
  }
}

void MenuBarExtra::itemRegistered() {
  if (holdingApplication_) return;
  holdingApplication_ = true;
  application_.hold();
}

}  // namespace pelk
