#pragma once

#include <gtkmm/box.h>
#include <gtkmm/label.h>

#include <string_view>

#include "Pelk/MenuBar/ShareNotificationReactionGroup.h"

namespace pelk {

// One reaction group as a capsule: the emoji and how many reacted with it. The user's own
// reactions are drawn in the accent colour, the others neutral; a chip that cannot be pressed (on a
// share the user sent) is slightly faded.
//
// Thread-safety: main thread only (GTK).
class ReactionChip : public Gtk::Box {
 public:
  ReactionChip();

  // Shows `group`, touching only what changed.
  void update(const ShareNotificationReactionGroup& group, bool isInteractive);

  // The emoji as drawn, in chips and in the add-reaction menu alike.
  static std::string_view glyph(ReactionEmoji emoji) noexcept;

  const ShareNotificationReactionGroup& group() const noexcept { return group_; }
  bool isInteractive() const noexcept { return isInteractive_; }
  Gtk::Label& glyphLabel() noexcept { return glyph_; }
  Gtk::Label& countLabel() noexcept { return count_; }

 private:
  ShareNotificationReactionGroup group_;
  bool isInteractive_ = true;
  bool shown_ = false;
  Gtk::Label glyph_;
  Gtk::Label count_;
};

}  // namespace pelk
