#pragma once

#include <optional>
#include <string>

#include "Pelk/Account/AuthState.h"

namespace pelk {

// What the main window shows.
enum class ContentScreen {
  connectionError,  // "Connection Failed" with the message and Retry
  loading,          // "Loading..." while the stored session is not yet decided
  welcome,          // signed out
  signingIn,        // "Signing in..." while a browser sign-in is under way
  workspace,        // the sidebar beside the web application
};

// The screen for the bridge's connection error and the authentication state: an error replaces
// everything, whoever is signed in; a token refresh keeps the workspace on screen.
// Pure; any thread.
ContentScreen contentScreen(const std::optional<std::string>& connectionError, AuthState authState) noexcept;

// A stable lower-case name of the screen ("connection-error", "loading", ...): the content's
// widget name, for tests and style sheets.
const char* contentScreenName(ContentScreen screen) noexcept;

}  // namespace pelk
