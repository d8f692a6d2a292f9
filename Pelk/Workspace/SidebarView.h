#pragma once

#include <giomm/liststore.h>
#include <giomm/simpleactiongroup.h>
#include <gtkmm/listview.h>
#include <gtkmm/popovermenu.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/singleselection.h>
#include <gtkmm/treelistmodel.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Pelk/Workspace/FileNodeWrapper.h"
#include "Pelk/Workspace/SidebarViewCoordinator.h"

namespace pelk {

class SidebarStateManager;

// The native file tree at the left of the main window: the state manager's tree in a list of
// expandable rows (FileCell), a click opening the row's node, and a context menu ("New File",
// "New Folder", separator, "Rename", "Delete") whose choices go to the page.
//
// Every change the state manager publishes (a new tree, a selection, an expansion or a collapse)
// rebuilds the rows in full; expansion and selection come back from the state manager's paths.
// The main window's content makes one and sets its width:
//   auto sidebar = Gtk::make_managed<SidebarView>(stateManager);
// A vertical scroll bar shows only when needed; no horizontal one.
//
// Thread-safety: main thread only.
class SidebarView final : public Gtk::ScrolledWindow {
 public:
  explicit SidebarView(std::shared_ptr<SidebarStateManager> stateManager);
  ~SidebarView() override;

  SidebarViewCoordinator& coordinator() noexcept { return coordinator_; }
  Gtk::ListView& outlineView() noexcept { return outlineView_; }
  // The rows as shown, from the top (for the window's own tests and tools).
  Glib::RefPtr<Gtk::TreeListModel> rows() const { return tree_; }
  Glib::RefPtr<Gtk::SingleSelection> selection() const { return selection_; }

  // The node of the row the context menu was last opened on (none: empty space); what its items
  // act on.
  const std::optional<FileNode>& clickedNode() const noexcept { return clickedNode_; }
  // Opens the context menu as a secondary click at (x, y) of the list would.
  void openContextMenu(double x, double y);
  // A primary click at (x, y) of the list.
  void click(double x, double y);

 private:
  void update();
  void rebuildWrappers();
  void restoreExpansion();
  void selectRow(const std::string& path);
  // The node of the row under (x, y) of the list, or none.
  std::optional<FileNode> nodeAt(double x, double y, bool* onDisclosure = nullptr);

  const std::shared_ptr<SidebarStateManager> stateManager_;
  SidebarViewCoordinator coordinator_;
  Glib::RefPtr<Gio::ListStore<FileNodeWrapper>> rootWrappers_;
  Glib::RefPtr<Gtk::TreeListModel> tree_;
  Glib::RefPtr<Gtk::SingleSelection> selection_;
  Gtk::ListView outlineView_;
  Gtk::PopoverMenu menu_;
  Glib::RefPtr<Gio::SimpleActionGroup> actions_;
  std::optional<FileNode> clickedNode_;
  bool updating_ = false;
  std::vector<sigc::connection> subscriptions_;
};

}  // namespace pelk
