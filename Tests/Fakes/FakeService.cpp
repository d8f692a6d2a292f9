/*
 * Serves HTTP to tests on the loopback address: each accepted connection runs serve, which reads
 * requests one after another, logs them, asks the routes for a scripted reply and writes it. A
 * reply can be held before it is sent or in the middle of its body; a held request registers a
 * StallGate in the shared state until the test releases it, the client leaves or the service
 * stops. Every piece of shared state is read and changed under state->mutex, and waiters are
 * notified after each change to the log or the held set, so waitForStalled and waitForRequests
 * resume on the I/O thread. The destructor runs stop there, which wakes every hold.
 */
#include "Tests/Fakes/FakeService.h"

#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <sstream>
#include <string>

#include "Platform/Core/GlobalExecutor.h"
#include "Platform/Core/TaskContinuation.h"
#include "Tests/Fakes/FakeDataChanges.h"
#include "Tests/Fakes/FakeServiceRoutes.h"
#include "Tests/Fakes/FakeServiceState.h"
#include "Tests/Fakes/LoopbackServer.h"

namespace pelk::fakes {

namespace {

namespace asio = core::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using detail::FakeServiceState;
using detail::StallGate;

// A larger body makes the parser fail in serve, whose catch ends the connection.
constexpr std::size_t maxBodySize = 16 * 1024 * 1024;

// Waits while a request is held. True when it was released; false when the client closed the
// connection or the service stopped.
asio::awaitable<bool> hold(std::shared_ptr<FakeServiceState> state, tcp::socket& socket,
                           std::shared_ptr<StallGate> gate) {
  // Once the socket has shown unread data it is no longer watched: a pipelined request keeps it
  // readable, so the parallel wait would return at once again and again; from then on only the
  // timer (a release or a stop) wakes the hold.
  bool watchSocket = true;
  while (true) {
    {
      std::lock_guard lock(state->mutex);
      if (state->stopped) co_return false;
      if (gate->released) co_return true;
    }
    if (!watchSocket) {
      boost::system::error_code ignored;
      co_await gate->timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
      continue;
    }
    // Whichever comes first wins, the gate's timer being cancelled or the peer sending something;
    // wait_for_one cancels the other operation.
    auto [order, timerError, socketError] =
        co_await asio::experimental::make_parallel_group(gate->timer.async_wait(asio::deferred),
                                                         socket.async_wait(tcp::socket::wait_read, asio::deferred))
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    (void)timerError;
    if (order[0] == 0) continue;  // woken by a release or a stop: the flags above tell which
    if (socketError) co_return false;
    // Readable: either the end of the connection, or a pipelined request that waits its turn.
    char byte;
    boost::system::error_code error;
    // Peeking leaves the byte in place for the next http::async_read; zero bytes means the client
    // closed its side.
    std::size_t peeked = socket.receive(asio::buffer(&byte, 1), tcp::socket::message_peek, error);
    if (error || peeked == 0) co_return false;
    watchSocket = false;
  }
}

// Holds the request, counted among the held ones, until the test releases it (true), or the client
// closes the connection or the service stops (false).
asio::awaitable<bool> holdUntilReleased(std::shared_ptr<FakeServiceState> state, tcp::socket& socket) {
  // The timer never expires by itself; it only wakes hold when cancelled by a release or by stop.
  auto gate = std::make_shared<StallGate>(socket.get_executor());
  gate->timer.expires_at(asio::steady_timer::time_point::max());
  {
    std::lock_guard lock(state->mutex);
    // From here until the erase below the request is counted by heldCount, which waitForStalled
    // compares.
    state->stalled.push_back(gate);
  }
  detail::notifyWaiters(*state);
  bool released = co_await hold(state, socket, gate);
  {
    std::lock_guard lock(state->mutex);
    // Erased however the hold ended, so the count also drops when the client leaves or the service
    // stops.
    std::erase(state->stalled, gate);
  }
  detail::notifyWaiters(*state);
  co_return released;
}

// Decides the reply to one request, holding it as long as the script says.
asio::awaitable<std::optional<ScriptedReply>> answer(std::shared_ptr<FakeServiceState> state, tcp::socket& socket,
                                                     const RecordedRequest& recorded) {
  // The routes are asked again after each release; if they answer with a stall once more, the
  // request is held again before it gets its reply.
  while (true) {
    ScriptedReply reply;
    {
      std::lock_guard lock(state->mutex);
      if (state->stopped) co_return std::nullopt;
      // Asked under the mutex, so the routes see and change the state in step with the test's own
      // calls.
      reply = detail::FakeServiceRoutes::answer(*state, recorded);
    }
    if (!reply.stall) co_return reply;
    if (!co_await holdUntilReleased(state, socket)) co_return std::nullopt;
  }
}

// Sends the head and the body's first `sentBytes`, holds the rest until the test releases it, then
// sends that. False when the client closed the connection or the service stopped meanwhile.
asio::awaitable<bool> writeHeldMidBody(std::shared_ptr<FakeServiceState> state, tcp::socket& socket,
                                       const http::response<http::string_body>& message, std::size_t sentBytes) {
  std::ostringstream serialized;
  serialized << message;
  const std::string bytes = serialized.str();
  // The head's length is what serializing adds to the body: a 100-byte body serialized into 180
  // bytes has an 80-byte head, and sentBytes 30 sends the first 110 bytes before the hold.
  const std::size_t head = bytes.size() - message.body().size();
  // A sentBytes past the body's end sends it whole, leaving an empty write after the release.
  const std::size_t first = head + std::min(sentBytes, message.body().size());
  co_await asio::async_write(socket, asio::buffer(bytes.data(), first), asio::use_awaitable);
  if (!co_await holdUntilReleased(state, socket)) co_return false;
  co_await asio::async_write(socket, asio::buffer(bytes.data() + first, bytes.size() - first), asio::use_awaitable);
  co_return true;
}

asio::awaitable<void> serve(std::shared_ptr<FakeServiceState> state, std::shared_ptr<tcp::socket> socket) {
  beast::flat_buffer buffer;
  try {
    while (true) {
      // A new parser for each request, as a parser takes one message; the buffer outlives it and
      // keeps bytes already read of a pipelined next request.
      http::request_parser<http::string_body> parser;
      parser.body_limit(maxBodySize);
      co_await http::async_read(*socket, buffer, parser, asio::use_awaitable);
      http::request<http::string_body> request = parser.release();

      RecordedRequest recorded = recordRequest(request);
      // Requests isControl picks out are answered but never logged, so requests() and
      // waitForRequests don't count them.
      if (!detail::FakeServiceRoutes::isControl(recorded)) {
        {
          std::lock_guard lock(state->mutex);
          state->log.push_back(recorded);
        }
        detail::notifyWaiters(*state);
      }
      auto reply = co_await answer(state, *socket, recorded);
      // No reply means the service stopped or the client closed during a hold: the connection ends
      // without an answer.
      if (!reply) break;
      auto message = scriptedResponse(*reply, request.version(), request.keep_alive(), "pelk-fake-service");
      if (reply->bodyHeldAfter) {
        if (!co_await writeHeldMidBody(state, *socket, message, *reply->bodyHeldAfter)) break;
      } else {
        co_await http::async_write(*socket, message, asio::use_awaitable);
      }
      // The connection ends after a response that says it will not be kept alive.
      if (!message.keep_alive()) break;
    }
  } catch (const std::exception&) {
    // The client went away, sent something that is not HTTP, or the service stopped.
  }
  // Reached on every way out, also after an exception; errors are ignored since stop may already
  // have closed the socket.
  boost::system::error_code ignored;
  socket->shutdown(tcp::socket::shutdown_both, ignored);
  socket->close(ignored);
}

// Runs on the I/O thread.
void stop(FakeServiceState& state) {
  std::vector<std::shared_ptr<StallGate>> gates;
  {
    std::lock_guard lock(state.mutex);
    // Set before anything is woken, so every hold and answer that runs afterwards sees it and
    // gives up.
    state.stopped = true;
    gates = state.stalled;
  }
  boost::system::error_code ignored;
  // Closing the acceptor ends the accepting loop; closing each socket still alive fails its
  // pending read or write, so its serve leaves, while expired entries are skipped.
  state.acceptor->close(ignored);
  for (auto& weak : state.connections) {
    if (auto socket = weak.lock()) socket->close(ignored);
  }
  // Cancelling each gate's timer wakes its hold, which then finds stopped set and returns false.
  for (auto& gate : gates) gate->timer.cancel();
}

core::awaitable<void> waitUntil(std::shared_ptr<FakeServiceState> state, std::function<bool()> ready) {
  // The check and the queueing happen under one hold of the mutex, so a change made under it
  // cannot fall between them.
  co_await core::withContinuation<void>([&](core::TaskContinuation<void> continuation) {
    std::unique_lock lock(state->mutex);
    if (ready()) {
      lock.unlock();
      // The mutex is let go first because the resumed coroutine may lock it again.
      continuation.resume();
      return;
    }
    state->waiters.push_back({std::move(ready), std::move(continuation)});
  });
}

}  // namespace

FakeService::FakeService(std::uint16_t port) : state_(std::make_shared<FakeServiceState>()) {
  // Bound here, before any job can touch it, so a taken port fails the constructor.
  state_->port = listenOnLoopback(state_->acceptor.emplace(core::ioExecutor()), port);
  // Accepted sockets are kept in connections for stop to close, and each is handed to serve.
  asio::co_spawn(core::ioExecutor(), acceptConnections(state_, &FakeServiceState::connections, serve), asio::detached);
}

FakeService::~FakeService() {
  // stop touches the acceptor and sockets of the I/O thread, so it runs there and is waited for;
  // the state is captured by copy so coroutines still winding down keep it alive once this object
  // is gone.
  runOnIOThreadAndWait([state = state_] { stop(*state); });
}

std::uint16_t FakeService::port() const {
  std::lock_guard lock(state_->mutex);
  return state_->port;
}

std::string FakeService::webAppURL() const { return "http://127.0.0.1:" + std::to_string(port()); }
std::string FakeService::apiBaseURL() const { return webAppURL() + "/api"; }

SignInIdentity FakeService::identity() const {
  std::lock_guard lock(state_->mutex);
  return state_->identity;
}

void FakeService::setIdentity(SignInIdentity identity) {
  std::lock_guard lock(state_->mutex);
  state_->applyIdentity(std::move(identity));
}

std::optional<std::string> FakeService::accessToken() const {
  std::lock_guard lock(state_->mutex);
  return state_->accessToken;
}

void FakeService::setAccessToken(std::optional<std::string> token) {
  std::lock_guard lock(state_->mutex);
  state_->accessToken = std::move(token);
}

std::optional<std::string> FakeService::refreshToken() const {
  std::lock_guard lock(state_->mutex);
  return state_->refreshToken;
}

void FakeService::setRefreshToken(std::optional<std::string> token) {
  std::lock_guard lock(state_->mutex);
  state_->refreshToken = std::move(token);
}

void FakeService::setAccessTokenForm(AccessTokenForm form) {
  std::lock_guard lock(state_->mutex);
  state_->setAccessTokenForm(form);
}

AccessTokenForm FakeService::accessTokenForm() const {
  std::lock_guard lock(state_->mutex);
  return state_->accessTokenForm;
}

void FakeService::enqueueRefreshOutcomes(std::vector<RefreshOutcome> outcomes) {
  std::lock_guard lock(state_->mutex);
  // Appended after the outcomes still queued, in the given order.
  for (auto& outcome : outcomes) state_->refreshOutcomes.push_back(std::move(outcome));
}

std::size_t FakeService::pendingRefreshOutcomes() const {
  std::lock_guard lock(state_->mutex);
  return state_->refreshOutcomes.size();
}

void FakeService::scriptNextReply(std::string method, std::string target, ScriptedReply reply) {
  std::lock_guard lock(state_->mutex);
  state_->oneShotReplies.push_back({std::move(method), std::move(target), std::move(reply)});
}

void FakeService::setReply(std::string method, std::string target, ScriptedReply reply) {
  std::lock_guard lock(state_->mutex);
  state_->persistentReplies.push_back({std::move(method), std::move(target), std::move(reply)});
}

void FakeService::clearScriptedReplies() {
  std::lock_guard lock(state_->mutex);
  state_->oneShotReplies.clear();
  state_->persistentReplies.clear();
}

FakeAPIData FakeService::data() const {
  std::lock_guard lock(state_->mutex);
  return state_->data;
}

void FakeService::setData(FakeAPIData data) {
  std::lock_guard lock(state_->mutex);
  state_->data = std::move(data);
}

void FakeService::setChangeSink(std::shared_ptr<DataChangeSink> sink) {
  std::lock_guard lock(state_->mutex);
  state_->changeSink = std::move(sink);
}

std::vector<DataChange> FakeService::applyChange(const DataChange& change) {
  std::lock_guard lock(state_->mutex);
  auto changes = FakeDataChanges::apply(state_->data, change);
  // Published while the mutex is still held, so the sink gets changes in the order they were
  // applied.
  state_->publish(changes);
  return changes;
}

std::size_t FakeService::stalledCount() const {
  std::lock_guard lock(state_->mutex);
  return state_->heldCount();
}

std::size_t FakeService::releaseStalled() {
  std::size_t released;
  {
    std::lock_guard lock(state_->mutex);
    released = state_->releaseStalled();
  }
  // Woken after unlocking, so waitForStalled checks the new count.
  detail::notifyWaiters(*state_);
  return released;
}

core::awaitable<void> FakeService::waitForStalled(std::size_t count) const {
  // Named first: g++ 12 mishandles temporaries that live across a co_await.
  auto* state = state_.get();
  // An exact match: 0 waits until every hold has ended, and a count already reached resumes at
  // once.
  std::function<bool()> ready = [state, count] { return state->heldCount() == count; };
  co_await waitUntil(state_, std::move(ready));
}

std::vector<RecordedRequest> FakeService::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->log;
}

std::vector<RecordedRequest> FakeService::requests(std::string_view method, std::string_view target) const {
  std::lock_guard lock(state_->mutex);
  std::vector<RecordedRequest> matching;
  for (const auto& request : state_->log) {
    if (request.method == method && detail::targetMatches(target, request)) matching.push_back(request);
  }
  return matching;
}

void FakeService::clearRequests() {
  std::lock_guard lock(state_->mutex);
  state_->log.clear();
}

core::awaitable<std::vector<RecordedRequest>> FakeService::waitForRequests(std::string method, std::string target,
                                                                           std::size_t count) const {
  auto* state = state_.get();
  // At least count: matching requests already in the log count too, so clearRequests first to wait
  // for new ones only; method and target are copied into the check.
  std::function<bool()> ready = [state, method, target, count] {
    return state->countRequests(method, target) >= count;
  };
  co_await waitUntil(state_, std::move(ready));
  // Every matching request in the log, which may be more than count.
  co_return requests(method, target);
}

}  // namespace pelk::fakes
