#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "Platform/Core/Duration.h"

namespace pelk {

// Where the web view goes first, how long that load may take, and for which host its own cookies
// are set.
//
// Thread-safety: pure functions, callable from any thread.
class WebAppAddress {
 public:
  // The web application's "welcome" page: the path component "welcome" appended to its address.
  static std::string welcomeURL(std::string_view webAppURL);
  // Every load of the welcome page (the first, after a backend change or a sign-out, the retry
  // after a connection error) that has not committed by then is stopped as a timed-out connection.
  static constexpr core::Duration welcomeLoadTimeout = std::chrono::seconds(60);
  // The host of the web application's address, or the loopback host when it has none.
  static std::string cookieDomain(std::string_view webAppURL);
};

}  // namespace pelk
