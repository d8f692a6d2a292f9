// The connection life of the socket client: connecting, closing, the transport's events,
// reconnection and the heartbeat.
#include "Sources/Realtime/OlderClient/RealtimeClient.h"

#include "Sources/IssueReporting/ReportIssue.h"
#include "Sources/Realtime/OlderClient/ChannelEvent.h"

namespace pelk::realtime::older {

// The delegate of one connection. It holds the client weakly (the connection holds its delegate
// strongly, and must not keep the client alive) and remembers which connection it serves: an
// event already on its way when the client let go of that connection is dropped.
struct RealtimeClient::ConnectionDelegate final : ChannelTransportDelegate {
  ConnectionDelegate(std::weak_ptr<RealtimeClient> client, std::uint64_t generation)
      : client(std::move(client)), generation(generation) {}

  void onOpen(std::optional<core::URLResponse> response) override {
    if (auto self = current()) self->onOpen(std::move(response));
  }
  void onError(boost::system::error_code error, std::optional<core::URLResponse> response) override {
    if (auto self = current()) self->onError(error, std::move(response));
  }
  void onMessage(std::string message) override {
    if (auto self = current()) self->onConnMessage(message);
  }
  void onClose(int code, std::optional<std::string> reason) override {
    if (auto self = current()) self->onClose(code, std::move(reason));
  }

  // Transports deliver on the client's strand, where the generation lives.
  std::shared_ptr<RealtimeClient> current() const {
    auto self = client.lock();
    if (!self || self->connectionGeneration_ != generation) return nullptr;
    return self;
  }

  const std::weak_ptr<RealtimeClient> client;
  const std::uint64_t generation;
};

bool RealtimeClient::isConnected() const {
  return connection_ && connection_->readyState() == ChannelTransportReadyState::open;
}

ChannelTransportReadyState RealtimeClient::connectionState() const {
  return connection_ ? connection_->readyState() : ChannelTransportReadyState::closed;
}

void RealtimeClient::connect() {
  if (malformedEndpoint_) {
    reportMalformedEndpoint();
    return;
  }
  onStrand([](RealtimeClient& self) { self.connectNow(); });
}

void RealtimeClient::disconnect(CloseCode code, std::optional<std::string> reason, Completion completion) {
  onStrand([code, reason = std::move(reason), completion = std::move(completion)](RealtimeClient& self) mutable {
    self.disconnectNow(code, std::move(reason), std::move(completion));
  });
}

void RealtimeClient::connectNow() {
  if (isConnected()) return;
  closeStatus_ = CloseStatus::unknown;
  // The parameters are read again, so a changed token or key takes effect at the next connect.
  auto url = buildEndpointURL(endPoint_, params(), vsn_);
  if (!url) {
    issue_reporting::reportIssue("Malformed URL while adding parameters: " + endPoint_);
    return;
  }
  endPointUrl_ = std::move(*url);
  if (connection_) connection_->setDelegate(nullptr);
  const std::uint64_t generation = ++connectionGeneration_;
  connection_ = transport_(endPointUrl_, strand_);
  connection_->setDelegate(std::make_shared<ConnectionDelegate>(weak_from_this(), generation));
  connection_->connect(headers_);
}

void RealtimeClient::disconnectNow(CloseCode code, std::optional<std::string> reason, Completion completion) {
  closeStatus_ = closeStatusFromCode(rawValue(code));
  reconnectTimer_->reset();
  reconnectAttempts_ = 0;
  closeTransport(code, std::move(reason), std::move(completion));
}

void RealtimeClient::closeTransport(CloseCode code, std::optional<std::string> reason, Completion completion) {
  // Detached first: the connection's own close event must not schedule a reconnect.
  if (auto connection = std::move(connection_)) {
    connection->setDelegate(nullptr);
    connection->disconnect(rawValue(code), reason);
  }
  ++connectionGeneration_;
  stopHeartbeat();
  StateChangeCallbacks::callAll(callbacks_.close, StateChangeCallbacks::CloseInput(rawValue(code), reason));
  if (completion) completion();
}

void RealtimeClient::onOpen(std::optional<core::URLResponse> response) {
  logItems("transport", "Connected to " + endPoint_);
  closeStatus_ = CloseStatus::unknown;
  flushSendBuffer();
  // A pending attempt would tear this connection down; the count waits for a heartbeat reply.
  reconnectTimer_->reset();
  if (skipHeartbeat()) reconnectAttempts_ = 0;
  restartHeartbeat();
  StateChangeCallbacks::callAll(callbacks_.open, response);
}

void RealtimeClient::onError(boost::system::error_code error, std::optional<core::URLResponse> response) {
  logItems("transport", error, response ? "HTTP " + std::to_string(response->statusCode) + " " + response->url : "");
  notifyChannelsOfError();
  StateChangeCallbacks::callAll(callbacks_.error, StateChangeCallbacks::ErrorInput(error, std::move(response)));
}

void RealtimeClient::onClose(int code, std::optional<std::string> reason) {
  closeStatus_ = updatedCloseStatus(closeStatus_, code);
  logItems("transport", "close");
  notifyChannelsOfError();
  stopHeartbeat();
  if (shouldReconnect(closeStatus_)) reconnectTimer_->scheduleTimeout();
  StateChangeCallbacks::callAll(callbacks_.close, StateChangeCallbacks::CloseInput(code, std::move(reason)));
}

void RealtimeClient::notifyChannelsOfError() {
  const auto members = channels_;
  for (const auto& channel : members) {
    const ChannelState state = channel->state();
    if (state != ChannelState::joined && state != ChannelState::joining) continue;
    // Carries the join's ref as its own ref and join ref, as the server's errors do: the channel
    // drops lifecycle events of another join.
    const auto joinRef = channel->joinRef();
    channel->trigger(RealtimeMessage(joinRef.value_or(""), joinRef, channel->topic(), std::string(ChannelEvent::error), {}));
  }
}

void RealtimeClient::connectionProvedAlive() { reconnectAttempts_ = 0; }

void RealtimeClient::stopHeartbeat() {
  if (heartbeatTimer_) heartbeatTimer_->stop();
}

void RealtimeClient::restartHeartbeat() {
  pendingHeartbeatRef_.reset();
  stopHeartbeat();
  const Settings current = settings();
  if (current.skipHeartbeat) return;
  heartbeatTimer_ = std::make_unique<HeartbeatTimer>(current.heartbeatInterval, strand_, current.heartbeatLeeway);
  heartbeatTimer_->start([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->sendHeartbeat();
  });
}

void RealtimeClient::sendHeartbeat() {
  if (!isConnected()) return;
  if (pendingHeartbeatRef_) {
    // The last beat went unanswered for a whole interval: the connection is taken for dead.
    pendingHeartbeatRef_.reset();
    logItems("transport", "heartbeat timeout. Attempting to re-establish connection");
    forceAbnormalClose("heartbeat timeout");
    return;
  }
  pendingHeartbeatRef_ = makeRef();
  pushNow("phoenix", std::string(ChannelEvent::heartbeat), {}, pendingHeartbeatRef_, std::nullopt);
}

void RealtimeClient::forceAbnormalClose(std::string reason) {
  // The delegate stays attached: the close event that follows keeps the status and reconnects.
  closeStatus_ = CloseStatus::abnormal;
  if (connection_) connection_->disconnect(rawValue(CloseCode::normal), std::move(reason));
}

}  // namespace pelk::realtime::older
