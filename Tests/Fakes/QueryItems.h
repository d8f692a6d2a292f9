#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelk::fakes {

// The query of a request target ("/path?a=1&b=2") as decoded name/value pairs, in order. Items
// that do not decode are left out.
class QueryItems {
 public:
  explicit QueryItems(std::string_view target);

  // The first value of that name.
  std::optional<std::string> value(std::string_view name) const;
  const std::vector<std::pair<std::string, std::string>>& items() const { return items_; }

 private:
  std::vector<std::pair<std::string, std::string>> items_;
};

}  // namespace pelk::fakes
