#include "Platform/Desktop/WebAuthenticationSession.h"

#include <glib.h>
#include <gtkmm/messagedialog.h>
#include <gtkmm/window.h>

#include <algorithm>
#include <cctype>
#include <utility>
#include <vector>

#include "Platform/Core/Logger.h"
#include "Platform/Core/MainExecutor.h"
#include "Platform/Desktop/URLLauncher.h"

namespace pelk::desktop {
namespace {

const core::Logger& log() {
  static const core::Logger logger("com.pelk.desktop", "WebAuthenticationSession");
  return logger;
}

// The sessions this process started and that have not ended (they keep themselves alive here,
// so a caller that drops its handle does not end the sign-in), and the one that takes callbacks:
// the most recently started. Main thread only.
struct Registry {
  std::vector<std::shared_ptr<WebAuthenticationSession>> pending;
  std::weak_ptr<WebAuthenticationSession> accepting;
};

Registry& registry() {
  static Registry instance;
  return instance;
}

std::string lowercased(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// The address's scheme in lower case, or empty when it has none.
std::string schemeOf(const std::string& url) {
  // GLib interns the lowered scheme: nothing to free.
  const char* scheme = g_uri_peek_scheme(url.c_str());
  return scheme ? scheme : "";
}

}  // namespace

WebAuthenticationSession::WebAuthenticationSession() = default;

WebAuthenticationSession::~WebAuthenticationSession() {
  if (dialog_) dialog_->hide();
}

void WebAuthenticationSession::setPresentationContextProvider(PresentationContextProvider provider) {
  PELK_ASSERT_MAIN();
  presentationContextProvider_ = std::move(provider);
}

bool WebAuthenticationSession::start(std::string url, std::string callbackScheme, Completion completion) {
  PELK_ASSERT_MAIN();
  if (state_ != State::idle || callbackScheme.empty() || !completion) return false;
  state_ = State::pending;
  callbackScheme_ = lowercased(std::move(callbackScheme));
  completion_ = std::move(completion);
  auto& sessions = registry();
  sessions.pending.push_back(shared_from_this());
  sessions.accepting = weak_from_this();

  if (!URLLauncher::open(url)) {
    log().error("The browser could not be opened for sign-in");
    // The completion never runs inside start().
    core::MainExecutor::enqueue([weak = weak_from_this()] {
      auto self = weak.lock();
      if (!self || !self->isPending()) return;
      self->finish(std::nullopt, Error{browserLaunchFailed, "The web browser could not be opened."});
    });
    return true;
  }
  showDialog();
  return true;
}

void WebAuthenticationSession::cancel() {
  PELK_ASSERT_MAIN();
  if (state_ != State::pending) return;
  completion_ = nullptr;
  finish(std::nullopt, std::nullopt);
}

WebAuthenticationSession::OpenedURL WebAuthenticationSession::handleOpenedURL(const std::string& url) {
  PELK_ASSERT_MAIN();
  auto session = registry().accepting.lock();
  if (!session || !session->isPending()) return OpenedURL::noSignInWaiting;
  if (schemeOf(url) != session->callbackScheme_) return OpenedURL::notACallback;
  session->finish(url, std::nullopt);
  return OpenedURL::taken;
}

void WebAuthenticationSession::showDialog() {
  Gtk::Window* parent = presentationContextProvider_ ? presentationContextProvider_(*this) : nullptr;
  dialog_ = std::make_unique<Gtk::MessageDialog>("Continue in your browser", false, Gtk::MessageType::INFO,
                                                 Gtk::ButtonsType::NONE, false);
  dialog_->set_title("Sign in to Pelk");
  dialog_->set_secondary_text("Finish signing in on the page that opened in your web browser.");
  dialog_->add_button("Cancel", Gtk::ResponseType::CANCEL);
  dialog_->set_default_response(Gtk::ResponseType::CANCEL);
  // Closing the window answers DELETE_EVENT and only hides it; the session decides what ends.
  dialog_->set_hide_on_close(true);
  if (parent) dialog_->set_transient_for(*parent);
  // Any answer (Cancel, Escape, closing the window) is the user giving up.
  dialog_->signal_response().connect([this](int) {
    if (state_ == State::pending) finish(std::nullopt, Error{canceledLogin, "The user cancelled the sign-in."});
  });
  dialog_->present();
}

void WebAuthenticationSession::closeDialog() {
  if (!dialog_) return;
  dialog_->hide();
  // The dialog may be inside its own signal emission here: free it on a later main-loop turn.
  core::MainExecutor::enqueue([dialog = std::move(dialog_)]() mutable { dialog.reset(); });
}

void WebAuthenticationSession::finish(std::optional<std::string> callbackURL, std::optional<Error> error) {
  // Keeps this object alive until the end, whoever held it.
  auto self = shared_from_this();
  state_ = State::ended;
  closeDialog();
  auto& sessions = registry();
  std::erase(sessions.pending, self);
  if (sessions.accepting.lock() == self) sessions.accepting.reset();
  if (auto completion = std::exchange(completion_, nullptr)) completion(std::move(callbackURL), std::move(error));
}

}  // namespace pelk::desktop
