/*
 * Finds widgets for pane tests by walking a GTK tree depth-first from a root. Only visible widgets
 * are walked, and a hidden widget hides its whole subtree.
 */
#include "Tests/Pelk/Sync/SyncPaneWidgets.h"

#include <functional>

#include "Pelk/Sync/SyncTeamGroup.h"

namespace pelk::test {

namespace {

void visitVisible(Gtk::Widget& widget, const std::function<void(Gtk::Widget&)>& visit) {
  if (!widget.get_visible()) return;
  visit(widget);
  for (Gtk::Widget* child = widget.get_first_child(); child; child = child->get_next_sibling()) {
    visitVisible(*child, visit);
  }
}

}  // namespace

Gtk::Widget* findWidget(Gtk::Widget& root, const std::string& name) {
  Gtk::Widget* found = nullptr;
  visitVisible(root, [&](Gtk::Widget& widget) {
    // The found check keeps the first match in tree order, though the walk still visits the rest.
    if (!found && widget.get_name().raw() == name) found = &widget;
  });
  return found;
}

Gtk::Label* findLabel(Gtk::Widget& root, const std::string& text) {
  Gtk::Label* found = nullptr;
  visitVisible(root, [&](Gtk::Widget& widget) {
    auto* label = dynamic_cast<Gtk::Label*>(&widget);
    if (!found && label && label->get_text().raw() == text) found = label;
  });
  return found;
}

// Collects every visible team group in tree order, the order in which they appear in the pane.
std::vector<SyncTeamGroup*> teamGroups(Gtk::Widget& root) {
  std::vector<SyncTeamGroup*> groups;
  visitVisible(root, [&](Gtk::Widget& widget) {
    if (auto* group = dynamic_cast<SyncTeamGroup*>(&widget)) groups.push_back(group);
  });
  return groups;
}

}  // namespace pelk::test
