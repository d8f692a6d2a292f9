#pragma once

#include <gdkmm/rectangle.h>
#include <gtkmm/box.h>
#include <gtkmm/entry.h>
#include <gtkmm/listbox.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/separator.h>
#include <gtkmm/shortcutcontroller.h>
#include <gtkmm/window.h>

namespace pelk {

// A floating panel laid out for finding a file by name: a frameless search field on top, a
// separator, and a one-column list without a header below, over a translucent rounded background.
// The class is kept though nothing opens it: it has no data source, its list has no rows and its
// field has no action. Escape hides it and keeps the search text; whoever holds it may show it
// again.
//
// Thread-safety: main thread only (GTK).
class QuickOpenPanel : public Gtk::Window {
 public:
  static constexpr int panelWidth = 600;  // no operation reads it
  static constexpr int searchFieldHeight = 40;
  static constexpr int maxVisibleRows = 12;  // no operation reads it
  static constexpr int rowHeight = 28;
  static constexpr int cornerRadius = 10;
  static constexpr const char* placeholder = "Search files by name...";

  // The content's size comes from `contentRect`; GTK 4 lets no program place a window, so its
  // origin is not used.
  explicit QuickOpenPanel(const Gdk::Rectangle& contentRect);

  // Hides the panel; nothing else changes (Escape's action).
  void cancelOperation();

  Gtk::Entry& searchField() noexcept { return searchField_; }
  Gtk::ListBox& tableView() noexcept { return tableView_; }
  Gtk::ScrolledWindow& scrollView() noexcept { return scrollView_; }
  const Glib::RefPtr<Gtk::ShortcutController>& shortcuts() const noexcept { return shortcuts_; }

 private:
  void configurePanel();
  void setupContent();
  void setupSearchField();
  void setupTableView();

  Gtk::Entry searchField_;
  Gtk::ListBox tableView_;
  Gtk::ScrolledWindow scrollView_;
  Gtk::Box container_{Gtk::Orientation::VERTICAL};
  Gtk::Separator separator_{Gtk::Orientation::HORIZONTAL};
  Glib::RefPtr<Gtk::ShortcutController> shortcuts_;
};

}  // namespace pelk
