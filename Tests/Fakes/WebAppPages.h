#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pelk::fakes {

// The pages of the fake web application. For now only a plain page at "/" and "/welcome", enough
// for a web view to load something from the local backend.
//
// The web application's test pages (the bridge scripts that post "bridgeReady" and answer the
// native side through window.__PELK_BRIDGE__) belong here: add them as further paths of page().
class WebAppPages {
 public:
  // The HTML of the page at that path (no query), or absent when there is none.
  static std::optional<std::string> page(std::string_view path);
};

}  // namespace pelk::fakes
