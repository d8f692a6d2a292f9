/*
 * Builds one reusable sidebar row. The constructor lays out the icon and label once. bind fills
 * them from the row's FileNodeWrapper and watches the row's expanded property. unbind drops that
 * watch and the references, so the list can hand the cell another row.
 */
#include "Pelk/Workspace/FileCell.h"

#include <utility>

#include "Pelk/Workspace/FileNodeIcon.h"

namespace pelk {

FileCell::FileCell(ExpansionHandler onExpansion) : onExpansion_(std::move(onExpansion)) {
  icon_.set_pixel_size(16);
  icon_.set_margin_start(2);
  icon_.set_valign(Gtk::Align::CENTER);
  label_.set_margin_start(4);
  label_.set_margin_end(2);
  label_.set_valign(Gtk::Align::CENTER);
  label_.set_xalign(0);
  label_.set_hexpand(true);
  label_.set_ellipsize(Pango::EllipsizeMode::END);
  label_.set_selectable(false);
  box_.append(icon_);
  box_.append(label_);
  set_child(box_);
}

void FileCell::bind(const Glib::RefPtr<Gtk::TreeListRow>& row) {
  // Unbinding first drops the previous row's connection, so a reused cell never reports expansion
  // for a row it no longer shows.
  unbind();
  row_ = row;
  wrapper_ = row ? std::dynamic_pointer_cast<FileNodeWrapper>(row->get_item()) : nullptr;
  set_list_row(row);
  if (!wrapper_) return;
  label_.set_text(wrapper_->node().name);
  icon_.set(FileNodeIcon::iconForNode(wrapper_->node()));
  expansion_ = row->property_expanded().signal_changed().connect([this] {
    // A row torn down with its model reports itself collapsed with no item left: that is no
    // user's collapse.
    if (!row_ || !row_->get_item() || !wrapper_) return;
    onExpansion_(wrapper_, row_->get_expanded());
  });
}

void FileCell::unbind() {
  expansion_.disconnect();
  row_.reset();
  wrapper_.reset();
  unset_list_row();
}

}  // namespace pelk
