/*
 * Keeps a row of reaction chips in step with the groups it is given, reusing each emoji's chip
 * (and button) across updates so only misplaced widgets move. When the bar can react, chips are
 * wrapped in buttons and a trailing menu button offers every emoji; choices() builds its popover
 * and items only on first use. Both paths end in chosen(), which forwards the emoji to the owner's
 * handler.
 */
#include "Pelk/MenuBar/DesktopReactionBar.h"

#include <string>
#include <utility>

namespace pelk {

DesktopReactionBar::DesktopReactionBar(bool canReact, ToggleHandler onToggleReaction)
    : Gtk::Box(Gtk::Orientation::HORIZONTAL), canReact_(canReact), onToggleReaction_(std::move(onToggleReaction)) {
  add_css_class("menu-bar-reactions");
  set_halign(Gtk::Align::START);
  // A read-only bar ends here: no menu button is appended, so chips are its only children.
  if (!canReact_) return;
  // The popover is built when the menu first opens rather than here; the returned reference is
  // ignored.
  menu_.set_create_popup_func([this] { choices(); });
  menu_.set_icon_name("com.pelk.desktop.plus-circle-symbolic");
  menu_.set_has_frame(false);
  menu_.set_always_show_arrow(false);
  menu_.add_css_class("menu-bar-add-reaction");
  menu_.set_valign(Gtk::Align::CENTER);
  menu_.set_tooltip_text("Add reaction");
  append(menu_);
}

DesktopReactionBar::~DesktopReactionBar() {
  // The slots own their widgets through unique_ptr, so each is taken out of the box before the map
  // destroys it.
  for (auto& [emoji, slot] : slots_) remove(slot.widget());
}

std::vector<ReactionChip*> DesktopReactionBar::chips() {
  std::vector<ReactionChip*> shown;
  for (Gtk::Widget* child = get_first_child(); child; child = child->get_next_sibling()) {
    if (auto* chip = dynamic_cast<ReactionChip*>(child)) {
      shown.push_back(chip);
    } else if (auto* button = dynamic_cast<Gtk::Button*>(child)) {
      // When the bar can react, the chip sits inside a button, so it is found as the button's
      // child.
      if (auto* inner = dynamic_cast<ReactionChip*>(button->get_child())) shown.push_back(inner);
    }
  }
  return shown;
}

Gtk::Button* DesktopReactionBar::chipButton(ReactionEmoji emoji) {
  const auto found = slots_.find(emoji);
  return found == slots_.end() ? nullptr : found->second.button.get();
}

void DesktopReactionBar::update(const std::vector<ShareNotificationReactionGroup>& groups) {
  std::map<ReactionEmoji, Slot> kept;
  Gtk::Widget* previous = nullptr;
  for (const ShareNotificationReactionGroup& group : groups) {
    if (kept.count(group.emoji)) continue;  // one chip per emoji
    Slot slot;
    if (auto found = slots_.find(group.emoji); found != slots_.end()) {
      slot = std::move(found->second);
      slots_.erase(found);
    } else {
      slot.chip = std::make_unique<ReactionChip>();
      if (canReact_) {
        slot.button = std::make_unique<Gtk::Button>();
        slot.button->set_has_frame(false);
        slot.button->add_css_class("menu-bar-chip-button");
        slot.button->set_child(*slot.chip);
        slot.button->signal_clicked().connect([this, emoji = group.emoji] { chosen(emoji); });
      }
      // Before the menu, which stays last.
      if (previous) {
        insert_child_after(slot.widget(), *previous);
      } else {
        insert_child_at_start(slot.widget());
      }
    }
    slot.chip->update(group, canReact_);
    Gtk::Widget& widget = slot.widget();
    if (previous) {
      // Only a misplaced widget is moved. Example: slots A,B and groups B,C: B goes to the start,
      // C is created after it, and A is removed below.
      if (widget.get_prev_sibling() != previous) reorder_child_after(widget, *previous);
    } else if (get_first_child() != &widget) {
      reorder_child_at_start(widget);
    }
    previous = &widget;
    kept.emplace(group.emoji, std::move(slot));
  }
  // Whatever is still in slots_ belongs to an emoji no longer listed.
  for (auto& [emoji, slot] : slots_) remove(slot.widget());
  slots_ = std::move(kept);
}

DesktopReactionBar::Choices& DesktopReactionBar::choices() {
  if (choices_) return *choices_;
  choices_ = std::make_unique<Choices>();
  for (const ReactionEmoji emoji : allReactionEmoji) {
    // Items are indexed by the emoji's value, so each of allReactionEmoji must convert to an index
    // below five.
    Gtk::Button& item = choices_->items[static_cast<std::size_t>(emoji)];
    item.set_label(std::string(ReactionChip::glyph(emoji)));
    item.set_has_frame(false);
    item.add_css_class("menu-bar-reaction-choice");
    // Also for an emoji the user already chose: the handler then takes the reaction back.
    item.signal_clicked().connect([this, emoji] {
      choices_->popover.popdown();
      chosen(emoji);
    });
    choices_->box.append(item);
  }
  choices_->popover.set_child(choices_->box);
  choices_->popover.add_css_class("menu-bar-reaction-menu");
  menu_.set_popover(choices_->popover);
  return *choices_;
}

// Asking for an item builds the popover if the menu has not opened yet.
Gtk::Button& DesktopReactionBar::menuItem(ReactionEmoji emoji) {
  return choices().items[static_cast<std::size_t>(emoji)];
}

void DesktopReactionBar::chosen(ReactionEmoji emoji) {
  if (onToggleReaction_) onToggleReaction_(emoji);
}

}  // namespace pelk
