#pragma once

#include <optional>
#include <string>

namespace pelk::fakes {

// Who the fake sign-in pages say the user is: the query items of the "pelk-desktop" callback that
// "/api/v1/desktop-login" redirects to. An absent item is left out of the callback, so tests can
// play a service that sends only some of them (or no token at all).
struct SignInIdentity {
  std::optional<std::string> token = "access-1";
  std::optional<std::string> refreshToken = "refresh-1";
  std::optional<std::string> email = "ada@example.com";
  std::optional<std::string> displayName = "Ada Lovelace";
  std::optional<std::string> refreshExpiresAt = "2030-01-01T00:00:00Z";

  // "pelk-desktop://auth-callback?token=...&refreshToken=...", every value percent-encoded
  // (everything but the unreserved characters), items in the order of the fields above.
  std::string callbackURL() const;
};

}  // namespace pelk::fakes
