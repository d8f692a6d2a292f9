/*
 * Helpers for the shared fake-service state; all but notifyWaiters are called with its mutex held.
 * They match targets, issue and reissue tokens, hand changes to the sink and pick scripted
 * replies. They also release held requests and collect the waiters whose condition holds.
 */
#include "Tests/Fakes/FakeServiceState.h"

#include <algorithm>

#include "Platform/Core/GlobalExecutor.h"

namespace pelk::fakes::detail {

// Example: pattern "/api/v1/spaces" matches "/api/v1/spaces?x=1", while "/api/v1/spaces?x=1"
// matches only that exact target.
bool targetMatches(std::string_view pattern, const RecordedRequest& request) {
  if (pattern.find('?') != std::string_view::npos) return pattern == request.target;
  return pattern == request.path();
}

void FakeServiceState::applyIdentity(SignInIdentity newIdentity) {
  identity = std::move(newIdentity);
  // An identity item that is absent leaves the current token as it was.
  if (identity.token) accessToken = identity.token;
  if (identity.refreshToken) refreshToken = identity.refreshToken;
}

std::string FakeServiceState::issueAccessToken() {
  // Pre-increment: the counter starts at 1 for the default identity's token, so the first call
  // issues number 2.
  return AccessTokenIssuer::issue(accessTokenForm, ++issuedAccessTokens, data.userId);
}

void FakeServiceState::setAccessTokenForm(AccessTokenForm form) {
  accessTokenForm = form;
  if (!identity.token) return;
  // Leaves the counter as is, so the reissued token carries the last number issued.
  identity.token = AccessTokenIssuer::issue(form, issuedAccessTokens, data.userId);
  accessToken = identity.token;
}

void FakeServiceState::publish(const std::vector<DataChange>& changes) {
  if (!changeSink) return;
  for (const auto& change : changes) changeSink->publish(change);
}

std::optional<ScriptedReply> FakeServiceState::takeOneShotReply(const RecordedRequest& request) {
  auto it = std::find_if(oneShotReplies.begin(), oneShotReplies.end(), [&](const ScriptEntry& entry) {
    return entry.method == request.method && targetMatches(entry.target, request);
  });
  if (it == oneShotReplies.end()) return std::nullopt;
  // Only the first matching entry is taken, so entries for one method and target answer in the
  // order they were scripted.
  ScriptedReply reply = std::move(it->reply);
  oneShotReplies.erase(it);
  return reply;
}

const ScriptedReply* FakeServiceState::persistentReply(const RecordedRequest& request) const {
  // The latest setting for a method and target wins.
  for (auto it = persistentReplies.rbegin(); it != persistentReplies.rend(); ++it) {
    if (it->method == request.method && targetMatches(it->target, request)) return &it->reply;
  }
  return nullptr;
}

std::size_t FakeServiceState::releaseStalled() {
  std::size_t count = 0;
  for (auto& gate : stalled) {
    // A gate released earlier but not yet woken is skipped, so the count covers only newly
    // released requests.
    if (gate->released) continue;
    gate->released = true;
    ++count;
    // Timers belong to the I/O thread; the held request removes itself from `stalled` when it wakes.
    core::asio::post(core::ioExecutor(), [gate] { gate->timer.cancel(); });
  }
  return count;
}

std::size_t FakeServiceState::heldCount() const {
  return static_cast<std::size_t>(
      std::count_if(stalled.begin(), stalled.end(), [](const auto& gate) { return !gate->released; }));
}

std::size_t FakeServiceState::countRequests(std::string_view method, std::string_view target) const {
  return static_cast<std::size_t>(std::count_if(log.begin(), log.end(), [&](const RecordedRequest& request) {
    return request.method == method && targetMatches(target, request);
  }));
}

std::vector<core::TaskContinuation<void>> FakeServiceState::takeReadyWaiters() {
  std::vector<core::TaskContinuation<void>> ready;
  // Not-ready waiters move to the front. Example: [ready A, waiting B] becomes [B, A], and end
  // points at A, so only A's continuation is taken and erased.
  auto end = std::partition(waiters.begin(), waiters.end(), [](Waiter& waiter) { return !waiter.ready(); });
  for (auto it = end; it != waiters.end(); ++it) ready.push_back(std::move(it->continuation));
  waiters.erase(end, waiters.end());
  return ready;
}

void notifyWaiters(FakeServiceState& state) {
  std::vector<core::TaskContinuation<void>> ready;
  {
    std::lock_guard lock(state.mutex);
    ready = state.takeReadyWaiters();
  }
  // Resumed after the lock is dropped, since a resumed task may call members that lock the mutex
  // again.
  for (auto& continuation : ready) continuation.resume();
}

}  // namespace pelk::fakes::detail
