/*
 * Shows the state manager's tree as a GTK list of expandable rows and turns clicks and menu
 * choices into calls on the coordinator. Root wrappers sit in a list store; the tree list model
 * asks childrenOf for each row's children, and a single selection feeds the list view. Each change
 * the manager publishes runs update, which replaces the roots, re-expands the rows whose paths the
 * manager holds and selects its file. updating_ keeps the expansions update makes from going back
 * to the coordinator as the user's own.
 */
#include "Pelk/Workspace/SidebarView.h"

#include <giomm/menu.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/gestureclick.h>
#include <gtkmm/signallistitemfactory.h>

#include <utility>

#include "Pelk/Workspace/FileCell.h"
#include "Pelk/Workspace/SidebarStateManager.h"

namespace pelk {

namespace {

// Rows 22 pixels high, 14 pixels of indentation per level, names at 13 pixels.
constexpr const char* sidebarCSS = R"css(
.pelk-sidebar row { min-height: 22px; padding-top: 0; padding-bottom: 0; margin-top: 0; margin-bottom: 0; }
.pelk-sidebar treeexpander indent { -gtk-icon-size: 14px; }
.pelk-sidebar treeexpander label { font-size: 13px; }
)css";

// Called by the tree list model for each item; the children are copied into a new store each time
// it is called.
Glib::RefPtr<Gio::ListModel> childrenOf(const Glib::RefPtr<Glib::ObjectBase>& item) {
  const auto wrapper = std::dynamic_pointer_cast<FileNodeWrapper>(item);
  // A folder's list, even an empty one, makes its row expandable; a file has none.
  if (!wrapper || !wrapper->children()) return nullptr;
  auto store = Gio::ListStore<FileNodeWrapper>::create();
  for (const auto& child : *wrapper->children()) store->append(child);
  return store;
}

}  // namespace

// The initialisers read earlier members (coordinator_ takes stateManager_, tree_ takes
// rootWrappers_, selection_ takes tree_), so they depend on the order the header declares them in.
SidebarView::SidebarView(std::shared_ptr<SidebarStateManager> stateManager)
    : stateManager_(std::move(stateManager)),
      coordinator_(stateManager_),
      rootWrappers_(Gio::ListStore<FileNodeWrapper>::create()),
      tree_(Gtk::TreeListModel::create(rootWrappers_, &childrenOf)),
      selection_(Gtk::SingleSelection::create(tree_)),
      actions_(Gio::SimpleActionGroup::create()) {
  add_css_class("pelk-sidebar");
  // Once for the process: the application has one display, and a provider added again would
  // only be looked up twice.
  static const bool styled = [display = get_display()] {
    auto provider = Gtk::CssProvider::create();
    provider->load_from_data(sidebarCSS);
    Gtk::StyleContext::add_provider_for_display(display, provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    return true;
  }();
  (void)styled;

  set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
  // No row is picked by itself when the model changes, and the selection may be empty: only the
  // manager's selected path selects a row.
  selection_->set_autoselect(false);
  selection_->set_can_unselect(true);

  auto factory = Gtk::SignalListItemFactory::create();
  factory->signal_setup().connect([this](const Glib::RefPtr<Gtk::ListItem>& item) {
    // The cell calls back with its wrapper and its new expanded state; outside an update the node
    // goes to the coordinator.
    item->set_child(*Gtk::make_managed<FileCell>([this](const Glib::RefPtr<FileNodeWrapper>& wrapper, bool expanded) {
      if (updating_) return;  // the update's own expansions only restate the state manager's paths
      if (expanded) {
        coordinator_.itemDidExpand(wrapper->node());
      } else {
        coordinator_.itemDidCollapse(wrapper->node());
      }
    }));
  });
  factory->signal_bind().connect([](const Glib::RefPtr<Gtk::ListItem>& item) {
    if (auto* cell = dynamic_cast<FileCell*>(item->get_child())) {
      // The list's items are the tree model's rows, not wrappers, so the cell is bound to the row.
      cell->bind(std::dynamic_pointer_cast<Gtk::TreeListRow>(item->get_item()));
    }
  });
  factory->signal_unbind().connect([](const Glib::RefPtr<Gtk::ListItem>& item) {
    if (auto* cell = dynamic_cast<FileCell*>(item->get_child())) cell->unbind();
  });
  outlineView_.set_factory(factory);
  outlineView_.set_model(selection_);
  // A single click does not activate a row; the capture-phase gesture below passes primary clicks
  // to click.
  outlineView_.set_single_click_activate(false);
  // The theme's look for a list of places at the side of a window.
  outlineView_.add_css_class("navigation-sidebar");
  set_child(outlineView_);

  // Clicks are seen before the rows take them (capture phase), and left to them as well.
  auto primary = Gtk::GestureClick::create();
  primary->set_button(GDK_BUTTON_PRIMARY);
  primary->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
  primary->signal_pressed().connect([this](int presses, double x, double y) {
    // Only the first press of a series reaches click; the second press of a double click (presses
    // 2) is ignored.
    if (presses == 1) click(x, y);
  });
  outlineView_.add_controller(primary);
  auto secondary = Gtk::GestureClick::create();
  secondary->set_button(GDK_BUTTON_SECONDARY);
  secondary->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
  secondary->signal_pressed().connect([this](int, double x, double y) { openContextMenu(x, y); });
  outlineView_.add_controller(secondary);

  // Each action reads clickedNode_ when it runs, as the last openContextMenu set it; none (empty
  // space) is passed on as it is.
  actions_->add_action("new-file", [this] { coordinator_.contextNewFile(clickedNode_); });
  actions_->add_action("new-folder", [this] { coordinator_.contextNewFolder(clickedNode_); });
  actions_->add_action("rename", [this] { coordinator_.contextRename(clickedNode_); });
  actions_->add_action("delete", [this] { coordinator_.contextDelete(clickedNode_); });
  // The prefix "sidebar" is what the menu items' "sidebar.…" names refer to.
  insert_action_group("sidebar", actions_);
  auto model = Gio::Menu::create();
  auto creating = Gio::Menu::create();
  creating->append("New File", "sidebar.new-file");
  creating->append("New Folder", "sidebar.new-folder");
  auto changing = Gio::Menu::create();
  changing->append("Rename", "sidebar.rename");
  changing->append("Delete", "sidebar.delete");
  // Two sections: the menu draws the separator between them.
  model->append_section(creating);
  model->append_section(changing);
  menu_.set_menu_model(model);
  menu_.set_has_arrow(false);
  // Parented to the list, so the point given to set_pointing_to is in the list's coordinates; the
  // destructor unparents it.
  menu_.set_parent(outlineView_);

  // Each slot captures `this`; the destructor disconnects them all so no publish reaches a
  // destroyed view.
  subscriptions_.push_back(stateManager_->rootNodes.didChange().connect([this](const auto&) { update(); }));
  subscriptions_.push_back(stateManager_->selectedFilePath.didChange().connect([this](const auto&) { update(); }));
  subscriptions_.push_back(stateManager_->expandedPaths.didChange().connect([this](const auto&) { update(); }));
  // The manager may already hold a tree, selection and expansions, so the rows are built now.
  update();
}

SidebarView::~SidebarView() {
  for (auto& subscription : subscriptions_) subscription.disconnect();
  menu_.unparent();
}

void SidebarView::update() {
  // A call made while an update runs is dropped rather than starting a second rebuild inside the
  // first.
  if (updating_) return;
  updating_ = true;
  rebuildWrappers();
  restoreExpansion();
  if (const auto& path = stateManager_->selectedFilePath.get()) selectRow(*path);
  updating_ = false;
}

void SidebarView::rebuildWrappers() {
  std::vector<Glib::RefPtr<FileNodeWrapper>> wrappers;
  for (const auto& node : stateManager_->rootNodes.get()) wrappers.push_back(FileNodeWrapper::create(node));
  // Replacing every root at once drops all rows, expanded ones included, so restoreExpansion must
  // expand them again.
  rootWrappers_->splice(0, rootWrappers_->get_n_items(), wrappers);
}

void SidebarView::restoreExpansion() {
  const auto& expanded = stateManager_->expandedPaths.get();
  // Expanding a row inserts its children right below it, and they are walked in turn.
  for (guint i = 0; i < tree_->get_n_items(); ++i) {
    const auto row = tree_->get_row(i);
    const auto wrapper = row ? std::dynamic_pointer_cast<FileNodeWrapper>(row->get_item()) : nullptr;
    if (!wrapper) continue;
    const bool wanted = expanded.contains(wrapper->node().path);
    // Only rows whose state differs are touched; a collapse removes the row's children, and
    // get_n_items is read again on each pass.
    if (wanted != row->get_expanded()) row->set_expanded(wanted);
  }
}

// Only rows now in the list are searched, so a file inside a collapsed folder is not selected; the
// first match wins.
void SidebarView::selectRow(const std::string& path) {
  for (guint i = 0; i < tree_->get_n_items(); ++i) {
    const auto row = tree_->get_row(i);
    const auto wrapper = row ? std::dynamic_pointer_cast<FileNodeWrapper>(row->get_item()) : nullptr;
    if (wrapper && wrapper->node().path == path) {
      selection_->set_selected(i);
      return;
    }
  }
}

std::optional<FileNode> SidebarView::nodeAt(double x, double y, bool* onDisclosure) {
  // pick gives the deepest widget at the point; walking its parents up to the list finds the
  // enclosing FileCell, noting whether an "expander" widget was passed on the way.
  for (Gtk::Widget* widget = outlineView_.pick(x, y); widget && widget != &outlineView_; widget = widget->get_parent()) {
    if (onDisclosure && widget->get_css_name() == "expander") *onDisclosure = true;
    if (auto* cell = dynamic_cast<FileCell*>(widget)) {
      if (cell->wrapper()) return cell->wrapper()->node();
      // A cell with no wrapper gives no node, the same as empty space.
      return std::nullopt;
    }
  }
  return std::nullopt;
}

void SidebarView::click(double x, double y) {
  bool onDisclosure = false;
  const auto node = nodeAt(x, y, &onDisclosure);
  // The disclosure triangle expands or collapses the row itself.
  if (onDisclosure) return;
  // Empty space gives no node, and the coordinator is called with none.
  coordinator_.outlineViewClicked(node);
}

void SidebarView::openContextMenu(double x, double y) {
  clickedNode_ = nodeAt(x, y);
  // A 1 by 1 rectangle at the pointer, cut to whole pixels: (40.7, 12.2) gives (40, 12).
  const Gdk::Rectangle at(static_cast<int>(x), static_cast<int>(y), 1, 1);
  menu_.set_pointing_to(at);
  menu_.popup();
}

}  // namespace pelk
