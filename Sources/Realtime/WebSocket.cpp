#include "Sources/Realtime/WebSocket.h"

#include <memory>

namespace pelk::realtime {

core::AsyncStream<WebSocketEvent> WebSocket::events() {
  auto [stream, continuation] = core::AsyncStream<WebSocketEvent>::makeStream();
  // The token tells this stream's handler from a later one, which must survive our consumer.
  auto token = std::make_shared<int>(0);
  setOnEvent([continuation = continuation, token](const WebSocketEvent& event) {
    continuation.yield(event);
    if (event.isClose()) continuation.finish();
  });
  std::weak_ptr<int> weakToken = token;
  std::weak_ptr<WebSocket> weakSocket = weak_from_this();
  continuation.onTermination([weakSocket, weakToken](core::Termination termination) {
    if (termination != core::Termination::cancelled) return;
    // The token lives as long as this stream's handler is installed.
    auto socket = weakSocket.lock();
    if (socket && !weakToken.expired()) socket->setOnEvent(nullptr);
  });
  return std::move(stream);
}

}  // namespace pelk::realtime
