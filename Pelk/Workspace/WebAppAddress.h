#pragma once

#include <string>
#include <string_view>

namespace pelk {

// Where the web view goes first, and for which host its own cookies are set.
//
// Thread-safety: pure functions, callable from any thread.
class WebAppAddress {
 public:
  // The web application's "welcome" page: the path component "welcome" appended to its address.
  static std::string welcomeURL(std::string_view webAppURL);
  // The host of the web application's address, or the loopback host when it has none.
  static std::string cookieDomain(std::string_view webAppURL);
};

}  // namespace pelk
