#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Core/AsyncStream.h"
#include "Sources/Realtime/WebSocketEvent.h"

namespace pelk::realtime {

// The realtime client's only way to the network: write texts, close, and hear what happens.
// Thread-safety: implementations may be used from any thread. Always owned by a shared_ptr.
class WebSocket : public std::enable_shared_from_this<WebSocket> {
 public:
  using EventHandler = std::function<void(const WebSocketEvent&)>;

  virtual ~WebSocket() = default;

  virtual void send(std::string text) = 0;
  virtual void close(std::optional<int> code = std::nullopt, std::optional<std::string> reason = std::nullopt) = 0;
  // An empty handler means none.
  virtual void setOnEvent(EventHandler handler) = 0;
  virtual EventHandler onEvent() const = 0;

  // A new unbounded stream of the events, which ends after `close`. It takes the place of the
  // handler (and of any earlier stream); a consumer that goes away unsets the handler, unless a
  // later one has taken its place already.
  core::AsyncStream<WebSocketEvent> events();
};

}  // namespace pelk::realtime
