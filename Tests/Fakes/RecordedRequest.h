#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelk::fakes {

// One request as the fake service received it, for assertions.
struct RecordedRequest {
  std::string method;
  std::string target;  // path with query, exactly as sent
  std::vector<std::pair<std::string, std::string>> headers;  // in the order received
  std::string body;

  // The target without its query.
  std::string path() const;
  // The first header of that name (case-insensitive).
  std::optional<std::string> header(std::string_view name) const;
};

}  // namespace pelk::fakes
