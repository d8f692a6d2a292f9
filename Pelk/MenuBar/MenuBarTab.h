#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pelk {

// The panel's tabs, in the order of their buttons. The raw value is also the button's title.
enum class MenuBarTab { spaces, forYou, shared };

inline constexpr std::array<MenuBarTab, 3> allMenuBarTabs{MenuBarTab::spaces, MenuBarTab::forYou, MenuBarTab::shared};

std::string_view rawValue(MenuBarTab tab) noexcept;
// The tab whose raw value is `text`, or none for any other text.
std::optional<MenuBarTab> menuBarTab(std::string_view text) noexcept;

// The tab's button title: its raw value, except that "For You" carries the unread count in
// parentheses while it is at least 1.
std::string menuBarTabTitle(MenuBarTab tab, std::int64_t unreadCount);

}  // namespace pelk
