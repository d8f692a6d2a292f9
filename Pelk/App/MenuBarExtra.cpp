#include "Pelk/App/MenuBarExtra.h"

#include "Pelk/MenuBar/MenuBarView.h"
#include "Pelk/MenuBar/MenuBarViewModel.h"

namespace pelk {

MenuBarExtra::MenuBarExtra(Gtk::Application& application, MenuBarViewModel& viewModel, GDBusConnection* bus)
    : application_(application),
      viewModel_(viewModel),
      panel_(std::make_unique<desktop::TrayPanel>()),
      view_(std::make_unique<MenuBarView>(viewModel)) {
  panel_->set_name("menu-bar-panel");
  panel_->set_title("Pelk");
  panel_->set_child(*view_);
  if (bus) {
    item_ = std::make_unique<desktop::StatusNotifierItem>(bus, "com.pelk.desktop", "Pelk");
    item_->activated().connect([this](int x, int y) { togglePanel(desktop::TrayPanel::Point{x, y}); });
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

MenuBarIcon MenuBarExtra::label(const MenuBarViewModel& viewModel) {
  return MenuBarIcon{.hasUnread = viewModel.unreadCount.get() > 0,
                     .hasLiveSession = viewModel.hasActiveHumanSessions()};
}

void MenuBarExtra::togglePanel(std::optional<desktop::TrayPanel::Point> anchor) {
  if (!panel_->get_visible() && !panel_->get_application()) application_.add_window(*panel_);
  panel_->toggle(anchor);
}

void MenuBarExtra::refreshLabel() {
  if (!item_) return;
  const MenuBarIcon icon = label(viewModel_);
  item_->setIconName(icon.iconName());
  item_->setAttentionIconName(icon.iconName());
  item_->setStatus(icon.status());
  item_->setToolTip({icon.toolTipTitle(), icon.toolTipDescription()});
}

void MenuBarExtra::itemRegistered() {
  if (holdingApplication_) return;
  holdingApplication_ = true;
  application_.hold();
}

}  // namespace pelk
