#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Core/Asio.h"
#include "Platform/Core/TaskContinuation.h"
#include "Tests/Fakes/AccessTokenIssuer.h"
#include "Tests/Fakes/DataChange.h"
#include "Tests/Fakes/DataChangeSink.h"
#include "Tests/Fakes/FakeAPIData.h"
#include "Tests/Fakes/RecordedRequest.h"
#include "Tests/Fakes/RefreshOutcome.h"
#include "Tests/Fakes/ScriptedReply.h"
#include "Tests/Fakes/SignInIdentity.h"

namespace pelk::fakes::detail {

// One held request. `timer` never expires on its own: releasing (or stopping the service)
// cancels it on the I/O thread, which wakes the held request.
struct StallGate {
  explicit StallGate(core::asio::any_io_executor executor) : timer(std::move(executor)) {}
  core::asio::steady_timer timer;
  bool released = false;  // guarded by FakeServiceState::mutex
};

struct ScriptEntry {
  std::string method;
  std::string target;
  ScriptedReply reply;
};

// Everything the fake service knows, shared by the FakeService handle and its connections (which
// may outlive the handle by a moment while they close).
//
// Thread-safety: the members under "guarded" are read and written with `mutex` held, from any
// thread; the members under "I/O thread" are touched only by jobs on core::ioExecutor().
struct FakeServiceState {
  std::mutex mutex;

  // guarded
  std::uint16_t port = 0;
  SignInIdentity identity;
  std::optional<std::string> accessToken = identity.token;
  std::optional<std::string> refreshToken = identity.refreshToken;
  unsigned issuedAccessTokens = 1;  // "access-1" comes with the default identity
  AccessTokenForm accessTokenForm = AccessTokenForm::plain;
  std::shared_ptr<DataChangeSink> changeSink;  // absent: changes go nowhere
  std::deque<RefreshOutcome> refreshOutcomes;
  std::vector<ScriptEntry> oneShotReplies;
  std::vector<ScriptEntry> persistentReplies;
  FakeAPIData data = FakeAPIData::sample();
  std::vector<RecordedRequest> log;
  std::vector<std::shared_ptr<StallGate>> stalled;
  struct Waiter {
    std::function<bool()> ready;  // called with `mutex` held
    core::TaskContinuation<void> continuation;
  };
  std::vector<Waiter> waiters;
  bool stopped = false;

  // I/O thread
  std::optional<core::asio::ip::tcp::acceptor> acceptor;
  std::vector<std::weak_ptr<core::asio::ip::tcp::socket>> connections;

  // The rest are called with `mutex` held.

  // Makes the identity's present tokens the current ones.
  void applyIdentity(SignInIdentity newIdentity);
  // The next access token in the current form (FakeService::setAccessTokenForm).
  std::string issueAccessToken();
  // Reissues the identity's token (when it has one) in `form`, under the number of the last token
  // issued, and makes it the current one.
  void setAccessTokenForm(AccessTokenForm form);
  // Hands the changes to the sink in order; the lock keeps the order of concurrent requests.
  void publish(const std::vector<DataChange>& changes);
  std::optional<ScriptedReply> takeOneShotReply(const RecordedRequest& request);
  const ScriptedReply* persistentReply(const RecordedRequest& request) const;
  std::size_t releaseStalled();
  std::size_t heldCount() const;  // held requests not yet released
  std::size_t countRequests(std::string_view method, std::string_view target) const;
  // Takes the waiters whose condition now holds; resume them after unlocking.
  std::vector<core::TaskContinuation<void>> takeReadyWaiters();
};

// A target without "?" matches the request's path; one with "?" its whole target.
bool targetMatches(std::string_view pattern, const RecordedRequest& request);

// Resumes the waiters of `state` whose condition holds now.
void notifyWaiters(FakeServiceState& state);

}  // namespace pelk::fakes::detail
