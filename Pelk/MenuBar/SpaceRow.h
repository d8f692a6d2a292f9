#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Pelk/Core/CollabSession.h"
#include "Pelk/Core/Space.h"

namespace pelk {

class MenuBarViewModel;

// One space in the panel's "Spaces" tab: its name and, while people are in a live session there,
// a green dot and who they are. A click joins the first of those sessions, or else opens the
// space, through the model (in a task the row does not wait for).
//
// A row belongs to one space id for its life; update() gives it that space's latest values and
// touches only what changed, so hover and focus survive a refresh.
//
// Thread-safety: main thread only (GTK).
class SpaceRow : public Gtk::Button {
 public:
  SpaceRow(MenuBarViewModel& viewModel, std::function<void()> openWindow);

  // `sessions`: the space's sessions with a person present, in the model's order; `names`: those
  // people's names.
  void update(const Space& space, std::vector<CollabSession> sessions, const std::vector<std::string>& names);

  // The second line: no names give the empty text, up to three are listed, more are summed up
  // after the first two ("Ann, Bob, and 3 more").
  static std::string participantSummary(const std::vector<std::string>& names);

  // What a click does: join this session, or (none) open the space.
  std::optional<CollabSession> sessionToJoin() const;

  const Space& space() const noexcept { return space_; }
  bool isLive() const noexcept { return !sessions_.empty(); }
  Gtk::Label& nameLabel() noexcept { return name_; }
  Gtk::Label& summaryLabel() noexcept { return summary_; }
  Gtk::Widget& liveDot() noexcept { return dot_; }

 private:
  void activated();

  MenuBarViewModel& viewModel_;
  const std::function<void()> openWindow_;
  Space space_;
  std::vector<CollabSession> sessions_;

  Gtk::Box row_{Gtk::Orientation::HORIZONTAL};
  Gtk::Box dot_;
  Gtk::Box lines_{Gtk::Orientation::VERTICAL};
  Gtk::Label name_;
  Gtk::Label summary_;
};

}  // namespace pelk
