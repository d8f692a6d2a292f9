#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pelk {

// The script every page of the web view runs before its own: it tells the web application that
// it runs inside the desktop client (window.__PELK_NATIVE__, window.isNativeApp) and, when a
// token is stored as the view is made, hands it over as window.__PELK_AUTH_TOKEN__. The
// 'macos' platform name is the web application's contract and stands on this system too.
//
// Thread-safety: pure functions, callable from any thread.
class NativeInformationScript {
 public:
  static std::string text(std::string_view appVersion, std::string_view buildNumber, std::string_view osVersion,
                          const std::optional<std::string>& token);

  // `value` as the inside of a single-quoted JavaScript string literal that reads back as
  // `value`. The token comes from a sign-in callback and the service's answers, so it is never
  // trusted to be plain: backslash, quote, line breaks (U+2028/U+2029 included) and the other
  // control characters are escaped, and "<" too, so "</script>" cannot end an inline script.
  static std::string escapedForSingleQuotes(std::string_view value);
};

}  // namespace pelk
