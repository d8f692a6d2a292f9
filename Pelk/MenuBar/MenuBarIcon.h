#pragma once

#include <string>

namespace pelk {

// The menu-bar label's two marks: unread shares and a live session with people in it.
//
// Waiting for the menu-bar subsystem, which draws the real mark; until then the tray item shows
// the application's icon, asks for attention while either mark is set and names the marks in
// its tooltip.
struct MenuBarIcon {
  bool hasUnread = false;
  bool hasLiveSession = false;

  // The themed icon of the tray item.
  std::string iconName() const;
  // The tray protocol's status: "NeedsAttention" while a mark is set, else "Active".
  std::string status() const;
  std::string toolTipTitle() const;
  std::string toolTipDescription() const;

  friend bool operator==(const MenuBarIcon&, const MenuBarIcon&) = default;
};

}  // namespace pelk
