/*
 * Shows one reaction group as glyph and count labels, and marks the user's own reaction and
 * non-pressable chips by CSS class.
 */
#include "Pelk/MenuBar/ReactionChip.h"

#include <string>

#include "Pelk/MenuBar/CssClass.h"

namespace pelk {

ReactionChip::ReactionChip() : Gtk::Box(Gtk::Orientation::HORIZONTAL) {
  add_css_class("menu-bar-chip");
  set_valign(Gtk::Align::CENTER);
  glyph_.add_css_class("menu-bar-chip-glyph");
  count_.add_css_class("menu-bar-chip-count");
  append(glyph_);
  append(count_);
}

std::string_view ReactionChip::glyph(ReactionEmoji emoji) noexcept {
  switch (emoji) {
    case ReactionEmoji::thumbsUp:
      return "\U0001F44D";
    case ReactionEmoji::eyes:
      return "\U0001F440";
    case ReactionEmoji::party:
      return "\U0001F389";
    case ReactionEmoji::heart:
      // Two code points: the heart, then U+FE0F to ask for its emoji form.
      return "\u2764\uFE0F";
    case ReactionEmoji::lightbulb:
      return "\U0001F4A1";
  }
  return "";
}

void ReactionChip::update(const ShareNotificationReactionGroup& group, bool isInteractive) {
  // shown_ forces the first call through. Otherwise a first group equal to the default group_,
  // with isInteractive true, would leave both labels empty.
  if (shown_ && group == group_ && isInteractive == isInteractive_) return;
  shown_ = true;
  group_ = group;
  isInteractive_ = isInteractive;
  glyph_.set_text(std::string(glyph(group.emoji)));
  count_.set_text(std::to_string(group.count));
  setCssClass(*this, "reacted", group.hasUserReacted);
  setCssClass(*this, "read-only", !isInteractive);
}

}  // namespace pelk
