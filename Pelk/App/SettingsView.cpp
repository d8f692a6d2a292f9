#include "Pelk/App/SettingsView.h"

#include <gtkmm/box.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>

#include <string>
#include <utility>

#include "Pelk/App/GeneralSettingsView.h"

namespace pelk {

SettingsView::SettingsView(Collaborators collaborators) : collaborators_(std::move(collaborators)) {
  set_size_request(width, height);
  set_halign(Gtk::Align::CENTER);
  set_valign(Gtk::Align::CENTER);
  for (std::size_t i = 0; i < panes.size(); ++i) {
    const Pane& pane = panes[i];
    auto* tab = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
    // Gtk::Image's string constructor takes a file name: the icon is named by the theme.
    auto* icon = Gtk::make_managed<Gtk::Image>();
    icon->set_from_icon_name(std::string(pane.iconName));
    tab->append(*icon);
    tab->append(*Gtk::make_managed<Gtk::Label>(std::string(pane.label)));
    auto* page = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL);
    page->set_name(std::string(pane.label));
    pages_[i] = page;
    // A notebook maps only the shown page: its first mapping is the pane's first showing. The
    // pane is added after the page is mapped, so it is mapped (and, for General, loads) at once.
    page->signal_map().connect([this, page, index = static_cast<PaneIndex>(i)] {
      if (page->get_first_child()) return;
      if (Gtk::Widget* content = makePane(index)) {
        content->set_vexpand(true);
        page->append(*content);
      }
    });
    append_page(*page, *tab);
  }
}

Gtk::Widget* SettingsView::makePane(PaneIndex index) {
  switch (index) {
    case general:
      return Gtk::make_managed<GeneralSettingsView>(collaborators_.settings, collaborators_.apiClient);
    case audioVideo:
      return collaborators_.makeAudioVideoPane ? collaborators_.makeAudioVideoPane() : nullptr;
    case sync:
      return collaborators_.makeSyncPane ? collaborators_.makeSyncPane() : nullptr;
    case about:
      return Gtk::make_managed<AboutSettingsView>(collaborators_.openURL);
  }
  return nullptr;
}

Gtk::Widget* SettingsView::pane(PaneIndex index) const { return pages_.at(index)->get_first_child(); }

}  // namespace pelk
