#include "Pelk/Workspace/QuickOpenPanel.h"

#include <gdk/gdkkeysyms.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/shortcut.h>
#include <gtkmm/shortcutaction.h>
#include <gtkmm/shortcuttrigger.h>
#include <gtkmm/stylecontext.h>

#include <string>

namespace pelk {

namespace {

// Rounded, translucent and clipped like the original's effect view; the field draws no frame,
// focus ring or background of its own.
std::string panelStyle() {
  return "window.quick-open { background: transparent; box-shadow: none; }\n"
         "box.quick-open-content { border-radius: " +
         std::to_string(QuickOpenPanel::cornerRadius) +
         "px; background-color: alpha(@theme_bg_color, 0.92); }\n"
         "entry.quick-open-search { font-size: 16px; background: none; border: none; box-shadow: none; margin: 0; "
         "outline: none; }\n"
         "list.quick-open-files { background: transparent; }\n"
         "list.quick-open-files > row { min-height: " +
         std::to_string(QuickOpenPanel::rowHeight) + "px; padding: 0; }\n";
}

}  // namespace

QuickOpenPanel::QuickOpenPanel(const Gdk::Rectangle& contentRect) {
  set_default_size(contentRect.get_width(), contentRect.get_height());
  configurePanel();
  setupContent();
}

// Of the original panel's window flags these have no GTK 4 equivalent and are left out: the
// floating panel and its window level (GTK 4 has no "keep above"), non-activating, hiding when
// the application deactivates, becoming key only if needed, the buffered backing and no deferral
// (GTK draws every window double-buffered at once), the continuous corner curve and the
// behind-window blur of the effect view (a translucent background stands in). The title bar,
// hidden and transparent over full-size content, is no title bar at all: the window is
// undecorated, so it cannot be moved by its background either; the shadow is the compositor's.
void QuickOpenPanel::configurePanel() {
  set_decorated(false);
  set_resizable(false);
  set_hide_on_close(true);
  add_css_class("quick-open");
}

void QuickOpenPanel::setupContent() {
  // Once for the display; the style classes are the panel's own, so no other widget is touched.
  static const bool styled = [display = get_display()] {
    auto provider = Gtk::CssProvider::create();
    provider->load_from_data(panelStyle());
    Gtk::StyleContext::add_provider_for_display(display, provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    return true;
  }();
  (void)styled;

  container_.add_css_class("quick-open-content");
  container_.set_overflow(Gtk::Overflow::HIDDEN);  // clips to the rounded corners
  set_child(container_);
  setupSearchField();
  setupTableView();

  shortcuts_ = Gtk::ShortcutController::create();
  shortcuts_->set_scope(Gtk::ShortcutScope::LOCAL);
  shortcuts_->add_shortcut(Gtk::Shortcut::create(Gtk::KeyvalTrigger::create(GDK_KEY_Escape),
                                                 Gtk::CallbackAction::create([this](Gtk::Widget&, const Glib::VariantBase&) {
                                                   cancelOperation();
                                                   return true;
                                                 })));
  add_controller(shortcuts_);
}

void QuickOpenPanel::setupSearchField() {
  searchField_.set_placeholder_text(placeholder);
  searchField_.set_has_frame(false);
  searchField_.add_css_class("quick-open-search");
  searchField_.set_size_request(-1, searchFieldHeight);
  searchField_.set_margin_top(8);
  searchField_.set_margin_start(12);
  searchField_.set_margin_end(12);
  container_.append(searchField_);
  separator_.set_margin_top(4);
  container_.append(separator_);
}

void QuickOpenPanel::setupTableView() {
  tableView_.add_css_class("quick-open-files");
  tableView_.set_selection_mode(Gtk::SelectionMode::SINGLE);
  scrollView_.set_child(tableView_);
  scrollView_.set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
  scrollView_.set_has_frame(false);
  scrollView_.set_vexpand(true);
  container_.append(scrollView_);
}

void QuickOpenPanel::cancelOperation() { set_visible(false); }

}  // namespace pelk
