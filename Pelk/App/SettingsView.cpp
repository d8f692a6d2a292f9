#include "Pelk/App/SettingsView.h"

#include <gtkmm/box.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>

#include <string>

namespace pelk {

SettingsView::SettingsView() {
  set_size_request(width, height);
  for (const Pane& pane : panes) {
    auto* tab = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
    tab->append(*Gtk::make_managed<Gtk::Image>(std::string(pane.iconName)));
    tab->append(*Gtk::make_managed<Gtk::Label>(std::string(pane.label)));
    auto* page = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL);
    page->set_name(std::string(pane.label));
    append_page(*page, *tab);
  }
}

}  // namespace pelk
