#pragma once

#include <gtkmm/box.h>
#include <gtkmm/dropdown.h>
#include <gtkmm/frame.h>
#include <gtkmm/label.h>
#include <gtkmm/stringlist.h>
#include <sigc++/signal.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Desktop/CaptureDevice.h"

namespace pelk {

// One section of the Audio and Video pane: a header and, in a framed row, the picker "Input
// Device" offering "System Default" (value "") and then one item per device, showing its name and
// carrying its id. Items are matched by id, so two devices of one name stay apart.
//
// Only the user's picks are reported (picked()); listing devices or selecting the stored choice
// never is, so a stored id that matches nothing is left alone until the user picks.
//
// Thread-safety: main thread only (GTK).
class CaptureDevicePicker : public Gtk::Box {
 public:
  static constexpr const char* title = "Input Device";
  static constexpr const char* systemDefaultLabel = "System Default";

  explicit CaptureDevicePicker(const Glib::ustring& header);

  // Offers "System Default" and `devices`, in that order, and selects the first item whose value
  // is `selectedId`, or nothing when none is.
  void show(const std::vector<desktop::CaptureDevice>& devices, std::string_view selectedId);

  // Selects the first item whose value is `selectedId`, or nothing when none is; keeps the
  // selected item when it already has that value (of two items with one id, the one picked).
  void select(std::string_view selectedId);

  // The id of each item the user picks.
  sigc::signal<void(const std::string&)>& picked() noexcept { return picked_; }

  // What the picker offers and shows, for tests and the accessibility tree.
  std::vector<std::string> itemLabels() const;
  const std::vector<std::string>& itemValues() const noexcept { return values_; }
  std::optional<std::size_t> selectedIndex() const;
  Gtk::DropDown& dropDown() noexcept { return dropDown_; }

 private:
  void selectionChanged();

  Gtk::Label header_;
  Gtk::Frame frame_;
  Gtk::Box row_{Gtk::Orientation::HORIZONTAL, 12};
  Gtk::Label title_;
  Gtk::DropDown dropDown_;
  Glib::RefPtr<Gtk::StringList> labels_;
  std::vector<std::string> values_;
  bool settingSelection_ = false;  // set while the picker itself changes the selection: no pick
  sigc::signal<void(const std::string&)> picked_;
};

}  // namespace pelk
