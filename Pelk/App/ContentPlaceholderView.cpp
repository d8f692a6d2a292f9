#include "Pelk/App/ContentPlaceholderView.h"

#include <utility>

#include "Pelk/Account/AuthManager.h"
#include "Platform/Core/MainExecutor.h"
#include "Platform/Core/Task.h"

namespace pelk {

namespace {

const char* widgetName(ContentPlaceholderView::Screen screen) {
  switch (screen) {
    case ContentPlaceholderView::Screen::loading:
      return "loading";
    case ContentPlaceholderView::Screen::signingIn:
      return "signing-in";
    case ContentPlaceholderView::Screen::welcome:
      return "welcome";
    case ContentPlaceholderView::Screen::workspace:
      return "workspace";
  }
  return "";
}

}  // namespace

ContentPlaceholderView::ContentPlaceholderView(std::shared_ptr<AuthManager> authManager)
    : Gtk::Box(Gtk::Orientation::VERTICAL), authManager_(std::move(authManager)) {
  // The content is at least 800 by 600, whatever the window's default size.
  set_size_request(800, 600);
  label_.set_expand(true);
  label_.set_halign(Gtk::Align::CENTER);
  label_.set_valign(Gtk::Align::CENTER);
  append(label_);
  show(authManager_->authState.get());
  // A member slot: Gtk::Box is trackable, so the connection ends with this view.
  authManager_->authState.didChange().connect(sigc::mem_fun(*this, &ContentPlaceholderView::authStateChanged));
  signal_map().connect([authManager = authManager_] {
    // Asked for now, though the task may start only after a sign-in's completion queued before
    // it (a callback handed over while the window was hidden shows it again): where sign-ins
    // stand is taken here, so that such a check is dropped instead of undoing the sign-in.
    const AuthManager::SignInProgress askedAt = authManager->signInProgress();
    core::spawn(
        core::mainExecutor(),
        [authManager, askedAt]() -> core::awaitable<void> { co_await authManager->checkStoredSession(askedAt); },
        core::TaskPriority::userInitiated);
  });
}

ContentPlaceholderView::Screen ContentPlaceholderView::screenFor(AuthState state) {
  switch (state) {
    case AuthState::unknown:
      return Screen::loading;
    case AuthState::signingIn:
      return Screen::signingIn;
    case AuthState::signedOut:
      return Screen::welcome;
    case AuthState::authenticated:
    case AuthState::refreshing:
      return Screen::workspace;
  }
  return Screen::loading;
}

std::string ContentPlaceholderView::textFor(Screen screen) {
  switch (screen) {
    case Screen::loading:
      return "Loading...";
    case Screen::signingIn:
      return "Signing in...";
    case Screen::welcome:
    case Screen::workspace:
      return "";
  }
  return "";
}

void ContentPlaceholderView::authStateChanged(const AuthState& state) { show(state); }

void ContentPlaceholderView::show(AuthState state) {
  screen_ = screenFor(state);
  label_.set_text(textFor(screen_));
  set_name(widgetName(screen_));
}

}  // namespace pelk
