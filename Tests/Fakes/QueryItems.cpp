#include "Tests/Fakes/QueryItems.h"

#include "Tests/Fakes/PercentEncoding.h"

namespace pelk::fakes {

QueryItems::QueryItems(std::string_view target) {
  auto mark = target.find('?');
  if (mark == std::string_view::npos) return;
  std::string_view query = target.substr(mark + 1);
  while (!query.empty()) {
    auto end = query.find('&');
    std::string_view item = query.substr(0, end);
    query = end == std::string_view::npos ? std::string_view() : query.substr(end + 1);
    if (item.empty()) continue;
    auto equals = item.find('=');
    auto name = percentDecode(item.substr(0, equals));
    auto value = percentDecode(equals == std::string_view::npos ? std::string_view() : item.substr(equals + 1));
    if (name && value) items_.emplace_back(std::move(*name), std::move(*value));
  }
}

std::optional<std::string> QueryItems::value(std::string_view name) const {
  for (const auto& [key, value] : items_) {
    if (key == name) return value;
  }
  return std::nullopt;
}

}  // namespace pelk::fakes
