// Browser sign-in: the sign-in address, the session's completion and the callback.
#include <glib.h>

#include <map>
#include <string>
#include <utility>

#include "Pelk/Account/AuthManager.h"
#include "Pelk/App/AppConfiguration.h"
#include "Pelk/App/KeychainService.h"
#include "Pelk/Workspace/BridgeManager.h"
#include "Platform/Core/MainExecutor.h"
#include "Platform/Core/SettingsStore.h"

namespace pelk {
namespace {

// The query items the callback carries: the first item of each name, absent when that item has no
// value.
struct CallbackItems {
  std::optional<std::string> token;
  std::optional<std::string> refreshToken;
  std::optional<std::string> email;
  std::optional<std::string> displayName;
  std::optional<std::string> refreshExpiresAt;
};

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding; "+" stays "+" (a query item is not a form field). Nothing for a malformed
// escape.
std::optional<std::string> percentDecoded(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      result += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hexValue(text[i + 1]);
    const int low = hexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    result += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return result;
}

// Splits the address (not resolved against anything) and reads its query. Nothing when the
// address does not parse or an escape in its query is malformed.
std::optional<CallbackItems> parseCallback(const std::string& url) {
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_ENCODED, nullptr);
  if (!uri) return std::nullopt;
  const char* rawQuery = g_uri_get_query(uri);
  const std::string query = rawQuery ? rawQuery : "";
  g_uri_unref(uri);

  // The first item of each name, with its value or none.
  std::map<std::string, std::optional<std::string>, std::less<>> values;
  std::size_t start = 0;
  while (!query.empty() && start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    const std::string_view item(query.data() + start, end - start);
    const std::size_t equals = item.find('=');
    const auto name = percentDecoded(item.substr(0, equals));
    if (!name) return std::nullopt;
    std::optional<std::string> value;
    if (equals != std::string_view::npos) {
      value = percentDecoded(item.substr(equals + 1));
      if (!value) return std::nullopt;
      // An empty value, or one that is not UTF-8 text, counts as no value.
      if (value->empty() || !g_utf8_validate(value->data(), static_cast<gssize>(value->size()), nullptr)) {
        value.reset();
      }
    }
    values.emplace(*name, std::move(value));  // keeps the first of each name
    start = end + 1;
  }
  auto take = [&](std::string_view name) -> std::optional<std::string> {
    const auto found = values.find(name);
    return found == values.end() ? std::nullopt : found->second;
  };
  return CallbackItems{take("token"), take("refreshToken"), take("email"), take("displayName"),
                       take("refreshExpiresAt")};
}

}  // namespace

void AuthManager::signIn() {
  PELK_ASSERT_MAIN();
  authState = AuthState::signingIn;
  core::SettingsStore::shared()->set(suppressDevCLIImportKey, false);

  const std::string address = AppConfiguration::shared()->webAppURL() + "/api/v1/desktop-login";
  if (!g_uri_is_valid(address.c_str(), G_URI_FLAGS_NONE, nullptr)) {
    log_.error("Failed to construct auth URL");
    authState = AuthState::signedOut;
    return;
  }

  auto session = std::make_shared<desktop::WebAuthenticationSession>();
  std::weak_ptr<AuthManager> weakSelf = weak_from_this();
  std::weak_ptr<desktop::WebAuthenticationSession> weakSession = session;
  const std::uint64_t generation = sessionGeneration_;
  session->setPresentationContextProvider([weakSelf](const desktop::WebAuthenticationSession& s) -> Gtk::Window* {
    auto self = weakSelf.lock();
    return self ? self->presentationAnchor(s) : nullptr;
  });
  auto completion = [weakSelf, weakSession, generation](std::optional<std::string> callbackURL,
                                                        std::optional<desktop::WebAuthenticationSession::Error> error) {
    core::spawn(core::mainExecutor(), [weakSelf, weakSession, generation, callbackURL = std::move(callbackURL),
                                       error = std::move(error)]() -> core::awaitable<void> {
      auto self = weakSelf.lock();
      if (!self) co_return;
      co_await self->completeSignIn(weakSession, generation, callbackURL, error);
    });
  };
  // A session held before is let go, not cancelled: it keeps itself alive until it ends.
  activeAuthSession_ = session;
  session->start(address, std::string(callbackScheme), std::move(completion));
}

core::awaitable<void> AuthManager::completeSignIn(std::weak_ptr<desktop::WebAuthenticationSession> session,
                                                  std::uint64_t generation, std::optional<std::string> callbackURL,
                                                  std::optional<desktop::WebAuthenticationSession::Error> error) {
  PELK_ASSERT_MAIN();
  auto self = shared_from_this();
  if (generation != sessionGeneration_) {
    // Signed out or switched backend while the browser was open: this sign-in belongs to a
    // session that no longer exists.
    if (activeAuthSession_ && activeAuthSession_ == session.lock()) activeAuthSession_.reset();
    log_.info("Ignoring a sign-in that completed after its session ended");
    co_return;
  }
  activeAuthSession_.reset();
  if (error) {
    if (error->code == desktop::WebAuthenticationSession::canceledLogin) {
      log_.info("User cancelled sign-in");
    } else {
      log_.error("Auth session error: %s", error->localizedDescription);
    }
    authState = AuthState::signedOut;
    co_return;
  }
  if (callbackURL) co_await handleCallback(std::move(*callbackURL));
}

core::awaitable<void> AuthManager::handleCallback(std::string callbackURL) {
  auto self = shared_from_this();
  if (!core::MainExecutor::isCurrent()) {
    co_return co_await core::runOn(core::mainExecutor(),
                                   [self, callbackURL] { return self->handleCallback(callbackURL); });
  }
  const auto items = parseCallback(callbackURL);
  if (!items) {
    log_.error("Invalid callback URL");
    authState = AuthState::signedOut;
    co_return;
  }
  if (!items->token) {
    log_.error("No token in callback URL");
    authState = AuthState::signedOut;
    co_return;
  }
  // A new session: whatever an earlier one still has in flight must not touch it.
  ++sessionGeneration_;
  keychain_->save(tokenKey, *items->token);
  if (items->refreshToken) keychain_->save(refreshTokenKey, *items->refreshToken);
  if (items->email) {
    keychain_->save(emailKey, *items->email);
    userEmail = items->email;
  }
  if (items->displayName) {
    keychain_->save(displayNameKey, *items->displayName);
    userDisplayName = items->displayName;
  }
  if (items->refreshExpiresAt) keychain_->save(refreshExpiresAtKey, *items->refreshExpiresAt);
  core::SettingsStore::shared()->set(suppressDevCLIImportKey, false);
  authState = AuthState::authenticated;
  const std::string who = items->email.value_or("unknown");
  log_.info("Authentication successful for: %s", who);
  BridgeManager::shared()->sendAuthToken(*items->token);
  scheduleProactiveRefresh();
  writeCLIAuthFile();
}

}  // namespace pelk
