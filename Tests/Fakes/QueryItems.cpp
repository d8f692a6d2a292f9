/*
 * Splits the query of a request target into name/value pairs with core::URL::splitQuery, keeping
 * their order, and looks values up by name.
 */
#include "Tests/Fakes/QueryItems.h"

#include "Platform/Core/URL.h"

namespace pelk::fakes {

QueryItems::QueryItems(std::string_view target) {
  const auto mark = target.find('?');
  if (mark == std::string_view::npos) return;
  for (auto& item : core::URL::splitQuery(target.substr(mark + 1))) {
    // An item whose value is absent is stored with an empty one.
    items_.emplace_back(std::move(item.name), std::move(item.value).value_or(""));
  }
}

std::optional<std::string> QueryItems::value(std::string_view name) const {
  for (const auto& [key, value] : items_) {
    if (key == name) return value;
  }
  return std::nullopt;
}

}  // namespace pelk::fakes
