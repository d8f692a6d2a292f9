#pragma once

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/system/error_code.hpp>

#include "Platform/Core/Asio.h"
#include "Platform/Core/Clock.h"
#include "Platform/Core/Duration.h"
#include "Platform/Core/WebSocketTask.h"
#include "Sources/Realtime/WebSocket.h"

namespace pelk::realtime {

// The websocket of the realtime client, over one WebSocketTask of its own.
//
// Events that arrive while no handler is set wait in a buffer of the last 100, and reach the next
// handler oldest first; a close that arrives then is kept in any case, so a late handler still
// learns that the connection is over. The handler is called under the socket's lock, in order, on
// the task's strand (or on the thread that sets it, for buffered events): it must not wait for
// work that needs this socket's lock on another thread.
//
// Time-outs: connect() ends with WebSocketError when the handshake has not finished after
// `Configuration::handshakeTimeout` (60 s). Thread-safety: every member may be called from any
// thread.
class URLSessionWebSocket final : public WebSocket {
 public:
  using Headers = std::map<std::string, std::string>;

  // Stands where a URL-session configuration would: what the connection is opened with.
  struct Configuration {
    core::Duration handshakeTimeout = core::WebSocketTask::defaultHandshakeTimeout;
    std::shared_ptr<core::Clock> clock;  // the shared clock when absent
  };

  static constexpr std::size_t bufferLimit = 100;

  // Opens a connection to a "ws" or "wss" URL (any other is a programming error and stops the
  // process). Throws WebSocketError "connection ended unexpectedly" when it cannot be opened.
  static core::awaitable<std::shared_ptr<URLSessionWebSocket>> connect(
      std::string url, std::optional<std::vector<std::string>> protocols = std::nullopt,
      std::optional<Headers> headers = std::nullopt, std::optional<Configuration> configuration = std::nullopt);

  URLSessionWebSocket(std::shared_ptr<core::WebSocketTask> task, std::string protocol);

  void send(std::string text) override;
  // The code must be absent, 1000 or 3000...4999, the reason at most 123 bytes of UTF-8.
  void close(std::optional<int> code = std::nullopt, std::optional<std::string> reason = std::nullopt) override;
  void setOnEvent(EventHandler handler) override;
  EventHandler onEvent() const override;

  const std::string& protocol() const noexcept { return protocol_; }
  bool isClosed() const;
  std::optional<int> closeCode() const;
  std::optional<std::string> closeReason() const;

  // Called by the connection's handlers (and tests that play them).
  void closeConnection(int code, std::string_view reasonBytes);
  void handleError(const boost::system::error_code& error);
  void trigger(const WebSocketEvent& event);

 private:
  std::shared_ptr<core::WebSocketTask> task_;
  const std::string protocol_;
  mutable std::recursive_mutex mutex_;
  // Guarded by mutex_.
  bool isClosed_ = false;
  EventHandler onEvent_;
  std::deque<WebSocketEvent> eventBuffer_;
  std::optional<int> closeCode_;
  std::optional<std::string> closeReason_;
};

}  // namespace pelk::realtime
