#pragma once

#include <gtkmm/label.h>
#include <gtkmm/widget.h>

#include <string>
#include <vector>

namespace pelk {
class SyncTeamGroup;
}

namespace pelk::test {

// Finds the Sync pane's widgets as a user would see them: only widgets that are visible along the
// whole path from `root` count. Main thread only.
Gtk::Widget* findWidget(Gtk::Widget& root, const std::string& name);
Gtk::Label* findLabel(Gtk::Widget& root, const std::string& text);
std::vector<SyncTeamGroup*> teamGroups(Gtk::Widget& root);

}  // namespace pelk::test
