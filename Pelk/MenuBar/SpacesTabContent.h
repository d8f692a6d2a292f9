#pragma once

#include <gtkmm/box.h>
#include <gtkmm/label.h>

#include <functional>
#include <string>
#include <vector>

#include "Pelk/Core/Space.h"
#include "Pelk/MenuBar/KeyedChildren.h"
#include "Pelk/MenuBar/PanelSize.h"
#include "Pelk/MenuBar/SpaceRow.h"

namespace pelk {

class MenuBarViewModel;

// The panel's "Spaces" tab: the organisation's spaces, those with people in a live session first,
// then by name; or "No spaces yet". Follows the model's spaces and sessions live, keeping each
// space's row (by id) across changes: an unchanged row is left as it is, and hover survives.
//
// Thread-safety: main thread only (GTK).
class SpacesTabContent : public Gtk::Box {
 public:
  SpacesTabContent(MenuBarViewModel& viewModel, std::function<void()> openWindow);

  // The order shown: a stable sort, spaces with a live session before those without, then by name
  // compared byte by byte (case-sensitive, not localised).
  static std::vector<Space> sorted(std::vector<Space> spaces, const std::function<bool(const Space&)>& isLive);

  // The rows in the order shown.
  std::vector<SpaceRow*> rows() const { return rows_.shown(); }
  Gtk::Label& emptyLabel() noexcept { return empty_; }

 private:
  void rebuild();

  MenuBarViewModel& viewModel_;
  const std::function<void()> openWindow_;
  Gtk::Label empty_{"No spaces yet"};
  KeyedChildren<SpaceRow> rows_{*this, PanelSize::maxContentHeight, [this] { rebuild(); }};
};

}  // namespace pelk
