#pragma once

#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <sigc++/trackable.h>

#include <memory>
#include <string>

#include "Pelk/Account/AuthState.h"

namespace pelk {

class AuthManager;

// The main window's content until the workspace subsystem provides the real one: it follows the
// authentication state and shows "Loading..." or "Signing in..." while those last, and plain
// stand-ins for the welcome screen and the workspace. Each time it comes on screen it has the
// authentication manager check the stored session, as the real content does, unless a browser
// sign-in is under way then or completes before the check begins.
//
// Thread-safety: main thread only (GTK).
class ContentPlaceholderView : public Gtk::Box {
 public:
  enum class Screen { loading, signingIn, welcome, workspace };

  explicit ContentPlaceholderView(std::shared_ptr<AuthManager> authManager);

  static Screen screenFor(AuthState state);
  // The text shown for a screen ("" for the stand-ins, which show nothing yet).
  static std::string textFor(Screen screen);

  Screen screen() const noexcept { return screen_; }
  std::string text() const { return label_.get_text(); }

 private:
  void show(AuthState state);
  void authStateChanged(const AuthState& state);

  const std::shared_ptr<AuthManager> authManager_;
  Gtk::Label label_;
  Screen screen_ = Screen::loading;
};

}  // namespace pelk
