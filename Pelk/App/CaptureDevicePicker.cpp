/*
 * Keeps two parallel sequences: labels_ in the drop-down's string list, and values_ holding the
 * device ids. Index 0 of both is always the system default, whose value is "". Every selection
 * change made by show or select is bracketed by settingSelection_, so selectionChanged passes on
 * only the user's own picks through picked_.
 */
#include "Pelk/App/CaptureDevicePicker.h"

#include <gtk/gtk.h>

#include <algorithm>

namespace pelk {

CaptureDevicePicker::CaptureDevicePicker(const Glib::ustring& header)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 6), header_(header), title_(title) {
  header_.set_halign(Gtk::Align::START);
  header_.add_css_class("heading");
  append(header_);

  title_.set_halign(Gtk::Align::START);
  title_.set_hexpand(true);
  row_.append(title_);
  // The drop-down has no visible label of its own, so the row's title is given to it as its
  // accessible label.
  gtk_accessible_update_property(GTK_ACCESSIBLE(dropDown_.gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, title, -1);
  dropDown_.set_size_request(220, -1);
  row_.append(dropDown_);
  row_.set_margin(10);
  frame_.set_child(row_);
  append(frame_);

  dropDown_.property_selected().signal_changed().connect(sigc::mem_fun(*this, &CaptureDevicePicker::selectionChanged));
  // Start with only the "System Default" item; select("") matches value 0, so the drop-down begins
  // with that item selected.
  show({}, "");
}

void CaptureDevicePicker::show(const std::vector<desktop::CaptureDevice>& devices, std::string_view selectedId) {
  std::vector<Glib::ustring> labels{systemDefaultLabel};
  std::vector<std::string> values{std::string()};
  for (const desktop::CaptureDevice& device : devices) {
    labels.emplace_back(device.localizedName);
    values.push_back(device.uniqueID);
  }
  // A new model makes the drop-down select its first item on its own, which the user did not pick.
  settingSelection_ = true;
  values_ = std::move(values);
  labels_ = Gtk::StringList::create(labels);
  dropDown_.set_model(labels_);
  // Clear whatever the new model selected by itself, so a stored id that matches no item leaves
  // nothing selected rather than the first item.
  dropDown_.set_selected(GTK_INVALID_LIST_POSITION);
  settingSelection_ = false;
  select(selectedId);
}

void CaptureDevicePicker::select(std::string_view selectedId) {
  const guint current = dropDown_.get_selected();
  if (current < values_.size() && values_[current] == selectedId) {
    return;
  }
  const auto match = std::find(values_.begin(), values_.end(), selectedId);
  settingSelection_ = true;
  dropDown_.set_selected(match == values_.end() ? GTK_INVALID_LIST_POSITION
                                                : static_cast<guint>(match - values_.begin()));
  settingSelection_ = false;
}

std::vector<std::string> CaptureDevicePicker::itemLabels() const {
  std::vector<std::string> labels;
  for (guint i = 0; i < labels_->get_n_items(); ++i) {
    labels.push_back(labels_->get_string(i));
  }
  return labels;
}

std::optional<std::size_t> CaptureDevicePicker::selectedIndex() const {
  const guint selected = dropDown_.get_selected();
  if (selected == GTK_INVALID_LIST_POSITION) {
    return std::nullopt;
  }
  return selected;
}

void CaptureDevicePicker::selectionChanged() {
  if (settingSelection_) {
    return;
  }
  const guint selected = dropDown_.get_selected();
  // A position past the values, such as GTK_INVALID_LIST_POSITION after the selection is cleared,
  // reports nothing.
  if (selected < values_.size()) {
    picked_.emit(values_[selected]);
  }
}

}  // namespace pelk
