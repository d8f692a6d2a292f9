/*
 * Builds the sign-in callback URL by appending each present identity field as a percent-encoded
 * query item, starting with "?" and joining the rest with "&".
 */
#include "Tests/Fakes/SignInIdentity.h"

#include "Platform/Core/URL.h"

namespace pelk::fakes {

std::string SignInIdentity::callbackURL() const {
  std::string url = "pelk-desktop://auth-callback";
  char separator = '?';
  auto add = [&](const char* name, const std::optional<std::string>& value) {
    // An absent item leaves the separator as it was, so with no token the first present item still
    // starts with "?".
    if (!value) return;
    url += separator;
    url += name;
    url += '=';
    url += core::percentEncode(*value);
    separator = '&';
  };
  add("token", token);
  add("refreshToken", refreshToken);
  add("email", email);
  add("displayName", displayName);
  add("refreshExpiresAt", refreshExpiresAt);
  return url;
}

}  // namespace pelk::fakes
