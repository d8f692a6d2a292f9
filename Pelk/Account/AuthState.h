#pragma once

#include <cstdint>

namespace pelk {

// Whether a user is signed in, as the main window switches on it. The raw values are stable:
// they are what other parts of the program compare and log.
enum class AuthState : std::uint8_t {
  unknown = 0,        // not yet decided (at start, and while the backend changes)
  signedOut = 1,      // no usable session: the welcome screen
  signingIn = 2,      // a browser sign-in is under way
  authenticated = 3,  // signed in: the workspace
  refreshing = 4,     // a token refresh started from `authenticated` is in flight
};

}  // namespace pelk
