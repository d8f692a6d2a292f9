/*
 * Maps the bridge's error and the authentication state to the screen the window shows, and each
 * screen to its widget name.
 */
#include "Pelk/Workspace/ContentScreen.h"

namespace pelk {

ContentScreen contentScreen(const std::optional<std::string>& connectionError, AuthState authState) noexcept {
  // Tested before the state, so an error shows even while signed in.
  if (connectionError) return ContentScreen::connectionError;
  switch (authState) {
    case AuthState::unknown:
      return ContentScreen::loading;
    case AuthState::signedOut:
      return ContentScreen::welcome;
    case AuthState::signingIn:
      return ContentScreen::signingIn;
    case AuthState::authenticated:
    // A token refresh falls through to the workspace, keeping the web view on screen.
    case AuthState::refreshing:
      return ContentScreen::workspace;
  }
  // Reached only by a value outside the enum.
  return ContentScreen::loading;
}

const char* contentScreenName(ContentScreen screen) noexcept {
  switch (screen) {
    case ContentScreen::connectionError:
      return "connection-error";
    case ContentScreen::loading:
      return "loading";
    case ContentScreen::welcome:
      return "welcome";
    case ContentScreen::signingIn:
      return "signing-in";
    case ContentScreen::workspace:
      return "workspace";
  }
  return "";
}

}  // namespace pelk
