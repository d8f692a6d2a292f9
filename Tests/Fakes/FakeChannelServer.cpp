#include "Tests/Fakes/FakeChannelServer.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>


#include "Platform/Core/GlobalExecutor.h"
#include "Tests/Fakes/ChannelSession.h"
#include "Tests/Fakes/FakeChannelControlRoutes.h"
#include "Tests/Fakes/FakeChannelServerState.h"
#include "Tests/Fakes/LoopbackServer.h"
#include "Tests/Fakes/QueryItems.h"

namespace pelk::fakes {

namespace detail {

void forEachSession(const std::shared_ptr<FakeChannelServerState>& state, std::function<void(ChannelSession&)> job) {
  core::asio::post(core::ioExecutor(), [state, job = std::move(job)] {
    std::vector<std::shared_ptr<ChannelSession>> sessions;
    {
      std::lock_guard lock(state->mutex);
      sessions = state->sessions;
    }
    for (auto& session : sessions) job(*session);
  });
}

}  // namespace detail

namespace {

namespace asio = core::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using detail::ChannelSession;
using detail::FakeChannelServerState;
using nlohmann::json;

constexpr std::size_t maxBodySize = 16 * 1024 * 1024;
constexpr const char* websocketPath = "/realtime/v1/websocket";

ScriptedReply answerHTTP(const std::shared_ptr<FakeChannelServerState>& state, const RecordedRequest& request) {
  auto path = request.path();
  if (request.method == "POST" && (path == "/realtime/v1/api/broadcast" || path == "/api/broadcast")) {
    std::lock_guard lock(state->mutex);
    state->broadcastRequests.push_back(request);
    if (state->broadcastReply) return *state->broadcastReply;
    return ScriptedReply::text(202, "");
  }
  if (auto reply = detail::answerChannelControl(state, request)) return *reply;
  return ScriptedReply::text(404, "Not Found");
}

// Either refuses the upgrade as scripted or hands the socket to a session for good.
// Takes references so the caller's co_await builds no temporaries (see the runtime rules); the
// caller's frame outlives this call.
asio::awaitable<void> upgrade(const std::shared_ptr<FakeChannelServerState>& state, tcp::socket& socket,
                              const http::request<http::string_body>& request, const RecordedRequest& recorded) {
  std::optional<unsigned> refusal;
  {
    std::lock_guard lock(state->mutex);
    state->upgrades.push_back(recorded);
    refusal = state->refusal;
  }
  auto format = wireFormatForVersion(QueryItems(recorded.target).value("vsn"));
  if (refusal || !format) {
    auto reply = refusal ? ScriptedReply::json(*refusal, json{{"message", "refused by the test"}}.dump())
                         : ScriptedReply::json(400, json{{"message", "unsupported vsn"}}.dump());
    auto message = scriptedResponse(reply, request.version(), false, "pelk-fake-channel-server");
    co_await http::async_write(socket, message, asio::use_awaitable);
    co_return;
  }
  auto session = std::make_shared<ChannelSession>(state, std::move(socket), *format);
  co_await session->run(request);
}

asio::awaitable<void> serve(std::shared_ptr<FakeChannelServerState> state, std::shared_ptr<tcp::socket> socket) {
  beast::flat_buffer buffer;
  try {
    while (true) {
      http::request_parser<http::string_body> parser;
      parser.body_limit(maxBodySize);
      co_await http::async_read(*socket, buffer, parser, asio::use_awaitable);
      http::request<http::string_body> request = parser.release();
      RecordedRequest recorded = recordRequest(request);
      if (websocket::is_upgrade(request) && recorded.path() == websocketPath) {
        co_await upgrade(state, *socket, request, recorded);
        break;
      }
      auto message = scriptedResponse(answerHTTP(state, recorded), request.version(), request.keep_alive(),
                                      "pelk-fake-channel-server");
      co_await http::async_write(*socket, message, asio::use_awaitable);
      if (!message.keep_alive()) break;
    }
  } catch (const std::exception&) {
    // The client went away or sent something that is neither HTTP nor a websocket handshake.
  }
  boost::system::error_code ignored;
  if (socket->is_open()) socket->shutdown(tcp::socket::shutdown_both, ignored);
  socket->close(ignored);
}

// Runs on the I/O thread.
void stop(FakeChannelServerState& state) {
  std::vector<std::shared_ptr<ChannelSession>> sessions;
  {
    std::lock_guard lock(state.mutex);
    state.stopped = true;
    sessions = state.sessions;
  }
  boost::system::error_code ignored;
  state.acceptor->close(ignored);
  for (auto& weak : state.httpConnections) {
    if (auto socket = weak.lock()) socket->close(ignored);
  }
  for (auto& session : sessions) session->stop();
}

}  // namespace

FakeChannelServer::FakeChannelServer(std::uint16_t port) : state_(std::make_shared<FakeChannelServerState>()) {
  // Bound here, before any job can touch it, so a taken port fails the constructor.
  state_->port = listenOnLoopback(state_->acceptor.emplace(core::ioExecutor()), port);
  asio::co_spawn(core::ioExecutor(), acceptConnections(state_, &FakeChannelServerState::httpConnections, serve), asio::detached);
}

FakeChannelServer::~FakeChannelServer() {
  runOnIOThreadAndWait([state = state_] { stop(*state); });
}

std::uint16_t FakeChannelServer::port() const {
  std::lock_guard lock(state_->mutex);
  return state_->port;
}

std::string FakeChannelServer::websocketURL() const {
  return "ws://127.0.0.1:" + std::to_string(port()) + websocketPath;
}

std::string FakeChannelServer::httpURL() const { return "http://127.0.0.1:" + std::to_string(port()); }

void FakeChannelServer::refuseUpgrades(std::optional<unsigned> status) {
  std::lock_guard lock(state_->mutex);
  state_->refusal = status;
}

void FakeChannelServer::setJoinScript(JoinScript script) {
  std::lock_guard lock(state_->mutex);
  state_->joinScript = std::move(script);
}

void FakeChannelServer::setHeartbeatScript(HeartbeatScript script) {
  std::lock_guard lock(state_->mutex);
  state_->heartbeatScript = script;
}

void FakeChannelServer::echoBroadcasts(bool echo) {
  std::lock_guard lock(state_->mutex);
  state_->echoBroadcasts = echo;
}

void FakeChannelServer::setBroadcastReply(std::optional<ScriptedReply> reply) {
  std::lock_guard lock(state_->mutex);
  state_->broadcastReply = std::move(reply);
}

ChannelFrameLog& FakeChannelServer::frameLog() { return state_->log; }
const ChannelFrameLog& FakeChannelServer::frameLog() const { return state_->log; }

core::Task<std::optional<ChannelMessage>> FakeChannelServer::waitForMessage(ChannelFrameLog::Predicate matches,
                                                                            std::size_t nth,
                                                                            std::chrono::milliseconds guard) const {
  return core::spawn(core::blockingExecutor(),
                     [state = state_, matches = std::move(matches), nth,
                      guard]() -> core::awaitable<std::optional<ChannelMessage>> {
                       co_return state->log.waitForNth(nth, matches, guard);
                     });
}

core::Task<std::vector<ChannelFrame>> FakeChannelServer::waitForFrames(std::size_t count,
                                                                       std::chrono::milliseconds guard) const {
  return core::spawn(core::blockingExecutor(), [state = state_, count, guard]() -> core::awaitable<std::vector<ChannelFrame>> {
    co_return state->log.waitForCount(count, guard);
  });
}

std::vector<RecordedRequest> FakeChannelServer::upgrades() const {
  std::lock_guard lock(state_->mutex);
  return state_->upgrades;
}

std::vector<RecordedRequest> FakeChannelServer::broadcastRequests() const {
  std::lock_guard lock(state_->mutex);
  return state_->broadcastRequests;
}

std::vector<std::optional<std::string>> FakeChannelServer::accessTokens() const {
  std::lock_guard lock(state_->mutex);
  return state_->accessTokens;
}

std::size_t FakeChannelServer::openConnections() const {
  std::lock_guard lock(state_->mutex);
  return state_->sessions.size();
}

void FakeChannelServer::send(ChannelMessage message) {
  detail::forEachSession(state_, [message = std::move(message)](ChannelSession& session) { session.send(message); });
}

void FakeChannelServer::sendToTopic(std::string topic, std::string event, json payload) {
  detail::forEachSession(state_, [=](ChannelSession& session) { session.sendToTopic(topic, event, payload); });
}

void FakeChannelServer::emitChange(std::string topic, std::string type, std::string table, json record,
                                   json oldRecord) {
  detail::forEachSession(state_, [=](ChannelSession& session) {
    session.emitChange(topic, type, table, record, oldRecord);
  });
}

void FakeChannelServer::emitClose(std::string topic) { sendToTopic(std::move(topic), "phx_close", json::object()); }

void FakeChannelServer::emitError(std::string topic) {
  sendToTopic(std::move(topic), "phx_error", json{{"reason", "the channel crashed"}});
}

void FakeChannelServer::sendText(std::string text) {
  detail::forEachSession(state_, [text = std::move(text)](ChannelSession& session) { session.sendText(text); });
}

void FakeChannelServer::sendBinary(std::string bytes) {
  detail::forEachSession(state_, [bytes = std::move(bytes)](ChannelSession& session) { session.sendBinary(bytes); });
}

void FakeChannelServer::closeConnections(std::uint16_t code, std::string reason) {
  detail::forEachSession(state_, [=](ChannelSession& session) { session.close(code, reason); });
}

void FakeChannelServer::dropConnections() {
  detail::forEachSession(state_, [](ChannelSession& session) { session.drop(); });
}

}  // namespace pelk::fakes
