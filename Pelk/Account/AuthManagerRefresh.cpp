// Token refresh and the proactive refresh timer.
#include <nlohmann/json.hpp>

#include <exception>
#include <utility>

#include "Pelk/Account/AuthManager.h"
#include "Pelk/Core/AppConfiguration.h"
#include "Pelk/Core/KeychainService.h"
#include "Platform/Core/Cancellation.h"
#include "Platform/Core/CancellationError.h"
#include "Platform/Core/Clock.h"
#include "Platform/Core/MainExecutor.h"
#include "Platform/Core/URL.h"
#include "Platform/Core/URLError.h"
#include "Platform/Core/URLSession.h"

namespace pelk {

// The one refresh request of a session generation; later callers of the same generation wait
// for it instead of sending their own.
struct AuthManager::RefreshFlight {
  std::uint64_t generation = 0;
  std::optional<core::Task<void>> task;
};

core::awaitable<void> AuthManager::refreshAccessToken() {
  auto self = shared_from_this();
  if (!core::MainExecutor::isCurrent()) {
    // Named: g++ 12 destroys a closure built inside a co_await expression twice.
    auto onMain = [self] { return self->refreshAccessToken(); };
    co_return co_await core::runOn(core::mainExecutor(), std::move(onMain));
  }
  if (refreshFlight_ && refreshFlight_->generation == sessionGeneration_) {
    const core::Task<void> task = *refreshFlight_->task;
    co_await task.value();
    co_return;
  }

  const auto refreshToken = keychain_->read(refreshTokenKey);
  if (!refreshToken) co_return;

  const AuthState startingState = authState;
  if (startingState == AuthState::authenticated) authState = AuthState::refreshing;

  std::string url = configuration_->apiBaseURL() + "/v1/device-refresh";
  if (!core::URL::parse(url)) {
    authState = startingState;
    co_return;
  }

  // The request runs as a task of its own, so that no caller's cancellation (the proactive timer
  // is cancelled by the very success it triggers) cuts it short for the others.
  auto flight = std::make_shared<RefreshFlight>();
  flight->generation = sessionGeneration_;
  flight->task = core::spawn(
      core::mainExecutor(), [weakSelf = weak_from_this(), urlSession = urlSession_, flight, startingState,
                             url = std::move(url), token = *refreshToken]() -> core::awaitable<void> {
        co_await performRefresh(weakSelf, urlSession, flight->generation, startingState, url, token);
        if (auto self = weakSelf.lock(); self && self->refreshFlight_ == flight) self->refreshFlight_.reset();
      });
  refreshFlight_ = flight;
  const core::Task<void> task = *flight->task;
  co_await task.value();
}

core::awaitable<void> AuthManager::performRefresh(std::weak_ptr<AuthManager> weakSelf,
                                                  std::shared_ptr<core::URLSession> urlSession,
                                                  std::uint64_t generation, AuthState startingState, std::string url,
                                                  std::string refreshToken) {
  core::URLRequest request(std::move(url), "POST");
  request.headers.add("Content-Type", "application/json");
  request.headers.add("Authorization", "Bearer " + refreshToken);
  request.timeout = std::chrono::seconds(60);
  std::optional<core::URLResponse> response;
  std::string transportError;
  try {
    response = co_await urlSession->data(std::move(request));
  } catch (const core::URLError& error) {
    transportError = error.localizedDescription();
  } catch (const std::exception& error) {
    transportError = error.what();
  }

  auto self = weakSelf.lock();
  if (!self) co_return;
  PELK_ASSERT_MAIN();
  if (generation != self->sessionGeneration_) {
    // Signed out, switched backend or signed in anew meanwhile: the outcome belongs to a session
    // that no longer exists, and applying it would bring that session back.
    self->log_.info("Ignoring a token refresh that completed after its session ended");
    co_return;
  }
  if (!response) {
    self->log_.error("Token refresh network error: %s", transportError);
    self->authState = startingState;
    co_return;
  }
  const long status = response->statusCode;
  if (status == 401 || status == 403) {
    self->log_.error("Refresh token rejected (%ld), signing out", status);
    self->signOut();
    co_return;
  }
  std::optional<std::string> accessToken;
  if (status == 200) {
    const auto body = nlohmann::json::parse(response->body, nullptr, false);
    if (body.is_object()) {
      const auto member = body.find("accessToken");
      if (member != body.end() && member->is_string()) accessToken = member->get<std::string>();
    }
  }
  if (!accessToken) {
    self->log_.error("Token refresh failed, keeping existing session");
    self->authState = startingState;
    co_return;
  }
  self->keychain_->save(tokenKey, *accessToken);
  self->authState = AuthState::authenticated;
  self->bridge_->sendAuthToken(*accessToken);
  self->scheduleProactiveRefresh();
  self->log_.info("Token refreshed successfully");
}

void AuthManager::scheduleProactiveRefresh() {
  PELK_ASSERT_MAIN();
  if (scheduledRefreshTask_) scheduledRefreshTask_->cancel();
  scheduledRefreshTask_ = core::spawn(core::mainExecutor(), [weakSelf = weak_from_this(),
                                                              clock = clock_]() -> core::awaitable<void> {
    // Cut short by the task's cancellation (a newer timer, the session's end): no refresh.
    bool slept = true;
    try {
      co_await clock->sleep(std::chrono::seconds(proactiveRefreshSeconds));
    } catch (const core::CancellationError&) {
      slept = false;
    }
    if (!slept || core::isCancelled()) co_return;
    auto self = weakSelf.lock();
    if (!self) co_return;
    self->log_.info("Proactive token refresh triggered");
    co_await self->refreshAccessToken();
  });
}

}  // namespace pelk
