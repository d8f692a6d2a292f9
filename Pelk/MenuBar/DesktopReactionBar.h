#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/menubutton.h>
#include <gtkmm/popover.h>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "Pelk/MenuBar/ReactionChip.h"
#include "Pelk/MenuBar/ShareNotificationReactionGroup.h"

namespace pelk {

// The reactions under a share card: a chip per reaction group, in the order given. On a share the
// user may react to (`canReact`), each chip is a button and a small menu offers all five emojis;
// both hand the emoji to the card's handler, which decides what to do with it. Otherwise the
// chips are read-only and there is no menu. The bar itself never talks to the service.
//
// Chips are kept by emoji across updates, so an unchanged chip is left as it is.
//
// Thread-safety: main thread only (GTK); the handler is called on it, synchronously.
class DesktopReactionBar : public Gtk::Box {
 public:
  using ToggleHandler = std::function<void(ReactionEmoji)>;

  DesktopReactionBar(bool canReact, ToggleHandler onToggleReaction);
  ~DesktopReactionBar() override;

  void update(const std::vector<ShareNotificationReactionGroup>& groups);

  bool canReact() const noexcept { return canReact_; }
  // The chips in the order shown.
  std::vector<ReactionChip*> chips();
  // The button around the chip of `emoji`, when the bar can react and shows that emoji.
  Gtk::Button* chipButton(ReactionEmoji emoji);
  // The add-reaction menu and its items, in the emoji's fixed order (only when the bar can react).
  // The items are made when the menu first opens, or here.
  Gtk::MenuButton& menuButton() noexcept { return menu_; }
  Gtk::Button& menuItem(ReactionEmoji emoji);

 private:
  // One group's place in the bar: the chip, inside a button when the bar can react.
  struct Slot {
    std::unique_ptr<Gtk::Button> button;
    std::unique_ptr<ReactionChip> chip;
    Gtk::Widget& widget() { return button ? static_cast<Gtk::Widget&>(*button) : *chip; }
  };

  // The menu's popover and its five items: a card's largest share of widgets, which most cards never open.
  struct Choices {
    Gtk::Popover popover;
    Gtk::Box box{Gtk::Orientation::HORIZONTAL};
    std::array<Gtk::Button, 5> items;
  };

  void chosen(ReactionEmoji emoji);
  Choices& choices();

  const bool canReact_;
  const ToggleHandler onToggleReaction_;
  std::map<ReactionEmoji, Slot> slots_;
  Gtk::MenuButton menu_;
  std::unique_ptr<Choices> choices_;  // after menu_, which shows it: gone first
};

}  // namespace pelk
