/*
 * Maps the panel's tabs to and from their titles, and adds the unread count to the For You title.
 */
#include "Pelk/MenuBar/MenuBarTab.h"

namespace pelk {

std::string_view rawValue(MenuBarTab tab) noexcept {
  switch (tab) {
    case MenuBarTab::spaces:
      return "Spaces";
    case MenuBarTab::forYou:
      return "For You";
    case MenuBarTab::shared:
      return "Shared";
  }
  // Reached only for a value outside the enumeration.
  return "";
}

std::optional<MenuBarTab> menuBarTab(std::string_view text) noexcept {
  for (const MenuBarTab tab : allMenuBarTabs) {
    if (rawValue(tab) == text) return tab;
  }
  return std::nullopt;
}

std::string menuBarTabTitle(MenuBarTab tab, std::int64_t unreadCount) {
  std::string title(rawValue(tab));
  // Example: For You with 3 unread gives "For You (3)"; with 0 it stays "For You".
  if (tab == MenuBarTab::forYou && unreadCount >= 1) title += " (" + std::to_string(unreadCount) + ")";
  return title;
}

}  // namespace pelk
