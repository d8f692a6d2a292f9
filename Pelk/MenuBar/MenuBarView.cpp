/*
 * Builds the menu-bar panel as a vertical box: header, tab buttons, a scrolled stack of the three
 * tab contents, the quit row and the version line, split by separators. The tab toggle buttons and
 * select keep the selected tab and the stack's visible child in step. The For You title follows
 * the model's unread count through its change signal. The Open button starts a detached task that
 * keeps the model alive while it asks the model to open the main window.
 */
#include "Pelk/MenuBar/MenuBarView.h"

#include <gtkmm/cssprovider.h>
#include <gtkmm/icontheme.h>
#include <gtkmm/image.h>
#include <gtkmm/separator.h>
#include <gtkmm/stylecontext.h>

#include <memory>
#include <set>
#include <utility>

#include "Pelk/Core/AppConfiguration.h"
#include "Pelk/MenuBar/MenuBarIcon.h"
#include "Pelk/MenuBar/MenuBarResources.h"
#include "Pelk/MenuBar/MenuBarViewModel.h"
#include "Platform/Core/MainExecutor.h"
#include "Platform/Core/Task.h"

namespace pelk {

namespace {

Gtk::Separator& divider() { return *Gtk::make_managed<Gtk::Separator>(Gtk::Orientation::HORIZONTAL); }

// Takes the model by value, so the coroutine frame holds it for the whole open.
core::awaitable<void> openMainWindowIn(std::shared_ptr<MenuBarViewModel> model,
                                       MenuBarViewModel::OpenWindowAction openWindow) {
  core::awaitable<void> opening = model->openMainWindow(std::move(openWindow));
  co_await std::move(opening);
}

Gtk::Widget& spacer() {
  auto& box = *Gtk::make_managed<Gtk::Box>();
  box.set_hexpand(true);
  return box;
}

}  // namespace

void MenuBarView::installStyle(Gtk::Widget& widget) {
  // Displays live for the process; the set only remembers which ones have the style.
  static std::set<GdkDisplay*> styled;
  const Glib::RefPtr<Gdk::Display> display = widget.get_display();
  if (!display || !styled.insert(display->gobj()).second) return;
  registerMenuBarResources();
  auto provider = Gtk::CssProvider::create();
  provider->load_from_resource(menuBarStyleSheetResource);
  // Above the theme's rules, below a user's own style sheet.
  Gtk::StyleContext::add_provider_for_display(display, provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // Lets the icon theme find the mark by name, as the header's image uses it.
  Gtk::IconTheme::get_for_display(display)->add_resource_path(menuBarIconResourcePath);
}

MenuBarView::MenuBarView(MenuBarViewModel& viewModel, Actions actions)
    : Gtk::Box(Gtk::Orientation::VERTICAL),
      viewModel_(viewModel),
      actions_(std::move(actions)),
      spaces_(viewModel, actions_.openWindow),
      forYou_(viewModel, actions_.openWindow),
      shared_(viewModel, actions_.openWindow, [&viewModel](std::string title, std::string recipient) {
        return viewModel.confirmUnshare(std::move(title), std::move(recipient));
      }) {
  set_name("menu-bar-view");
  add_css_class("menu-bar-view");
  set_halign(Gtk::Align::FILL);
  installStyle(*this);

  buildHeader();
  append(divider());
  buildTabs();
  append(divider());

  // As tall as the selected tab's content up to the cap, scrolling beyond it.
  stack_.set_vhomogeneous(false);
  // Every tab gets the same width, so switching tabs does not resize the panel sideways.
  stack_.set_hhomogeneous(true);
  for (const MenuBarTab tab : allMenuBarTabs) {
    Gtk::Box& box = tabContents_[index(tab)];
    box.set_orientation(Gtk::Orientation::VERTICAL);
    box.add_css_class("menu-bar-tab-content");
    // Each tab's page is named by its raw value, such as "For You".
    stack_.add(box, std::string(rawValue(tab)));
  }
  tabContents_[index(MenuBarTab::spaces)].append(spaces_);
  // The share feed's tabs.
  tabContents_[index(MenuBarTab::forYou)].append(forYou_);
  tabContents_[index(MenuBarTab::shared)].append(shared_);
  content_.set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
  content_.set_overlay_scrolling(false);  // indicators always visible
  // Together with the maximum below: the scroller grows with the content up to maxContentHeight,
  // then scrolls.
  content_.set_propagate_natural_height(true);
  content_.set_max_content_height(maxContentHeight);
  content_.set_child(stack_);
  append(content_);

  append(divider());
  buildQuitRow();

  version_.set_text("v" + AppConfiguration::appVersion() + " (" + AppConfiguration::buildNumber() + ")");
  version_.add_css_class("menu-bar-version");
  version_.set_halign(Gtk::Align::CENTER);
  append(version_);

  // Makes the Spaces button active, which also shows its content.
  select(MenuBarTab::spaces);
  updateTitles();
  // hide drops the new value; the titles are read again from the model.
  viewModel_.unreadCount.didChange().connect(sigc::hide(sigc::mem_fun(*this, &MenuBarView::updateTitles)));
}

void MenuBarView::buildHeader() {
  header_.add_css_class("menu-bar-header");
  auto& mark = *Gtk::make_managed<Gtk::Image>();
  mark.set_from_icon_name(MenuBarIcon::symbolicIconName);
  mark.add_css_class("menu-bar-header-mark");
  header_.append(mark);
  title_.add_css_class("menu-bar-title");
  header_.append(title_);
  header_.append(spacer());
  openButton_.set_label("Open");
  openButton_.set_has_frame(false);
  openButton_.add_css_class("menu-bar-open");
  openButton_.set_valign(Gtk::Align::CENTER);
  openButton_.signal_clicked().connect(sigc::mem_fun(*this, &MenuBarView::open));
  header_.append(openButton_);
  append(header_);
}

void MenuBarView::buildTabs() {
  tabs_.add_css_class("linked");
  tabs_.add_css_class("menu-bar-tabs");
  tabs_.set_homogeneous(true);
  for (const MenuBarTab tab : allMenuBarTabs) {
    Gtk::ToggleButton& button = tabButtons_[index(tab)];
    button.set_hexpand(true);
    // Grouped with the Spaces button: activating one deactivates the others, so at most one stays
    // active.
    if (tab != MenuBarTab::spaces) button.set_group(tabButtons_[index(MenuBarTab::spaces)]);
    // toggled fires on both activation and deactivation; only a button turning on selects its tab.
    button.signal_toggled().connect([this, tab] {
      if (tabButtons_[index(tab)].get_active()) select(tab);
    });
    tabs_.append(button);
  }
  append(tabs_);
}

void MenuBarView::buildQuitRow() {
  auto& row = *Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL);
  row.add_css_class("menu-bar-quit-row");
  auto& quit = *Gtk::make_managed<Gtk::Label>("Quit Pelk");
  quit.add_css_class("menu-bar-quit-title");
  row.append(quit);
  row.append(spacer());
  // A hint only: the application's own Quit command carries the shortcut, not this row.
  auto& hint = *Gtk::make_managed<Gtk::Label>("Ctrl+Q");
  hint.add_css_class("menu-bar-quit-hint");
  row.append(hint);
  quitButton_.set_child(row);
  quitButton_.set_has_frame(false);
  quitButton_.add_css_class("menu-bar-quit");
  quitButton_.signal_clicked().connect([this] {
    // An empty action makes the row do nothing.
    if (actions_.terminate) actions_.terminate();
  });
  append(quitButton_);
}

void MenuBarView::open() {
  // Needs the model to be owned by a shared_ptr; otherwise the lock is empty and Open does
  // nothing.
  const std::shared_ptr<MenuBarViewModel> model = viewModel_.weak_from_this().lock();
  if (!model) return;
  // Not awaited: the click returns at once while the task runs on the main executor.
  core::spawn(core::mainExecutor(),
              [model, openWindow = actions_.openWindow] { return openMainWindowIn(model, openWindow); });
}

void MenuBarView::select(MenuBarTab tab) {
  selectedTab_ = tab;
  Gtk::ToggleButton& button = tabButtons_[index(tab)];
  // Stops re-entry: set_active emits toggled, whose handler calls select again and then finds the
  // button already active. After a click the button is already active, so this step is skipped.
  if (!button.get_active()) button.set_active(true);
  stack_.set_visible_child(tabContents_[index(tab)]);
}

void MenuBarView::updateTitles() {
  for (const MenuBarTab tab : allMenuBarTabs) {
    // Every label is refreshed; only For You's text depends on the count.
    tabButtons_[index(tab)].set_label(menuBarTabTitle(tab, viewModel_.unreadCount.get()));
  }
}

}  // namespace pelk
