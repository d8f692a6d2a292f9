#pragma once

#include <boost/system/error_code.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Core/Clock.h"
#include "Platform/Core/Duration.h"

namespace pelk::core {

// What a websocket task reports, in this order: `opened` once the upgrade is accepted (with the
// sub-protocol the server chose, empty when none); then any number of `received`; then at most
// one of `closed` (a close handshake ended: the server's code and reason) or `failed` (the
// connection broke after opening); and last, exactly once, `completed`, whose error is set when
// the connection never opened. Handlers run one at a time on the task's strand and must not
// block it.
struct WebSocketTaskHandlers {
  std::function<void(std::string protocol)> opened;
  std::function<void(std::string data, bool binary)> received;
  std::function<void(int code, std::string reason)> closed;
  std::function<void(boost::system::error_code)> failed;
  std::function<void(boost::system::error_code)> completed;
};

// One websocket connection over Beast, "ws" in the clear or "wss" over TLS verified against the
// system store (SNI and host-name check; SSL_CERT_FILE and SSL_CERT_DIR apply as in OpenSSL).
//
// Time-outs: the whole handshake (resolve, connect, TLS and upgrade) ends after
// `handshakeTimeout` on the given clock with `completed(timed_out)`, so opening never waits for
// ever. After opening there is none: the realtime protocol has a heartbeat of its own, so Beast's
// keep-alive pings are off too. A close handshake has the same deadline, after which the
// connection is dropped as by abort(). A message over `maximumMessageSize` closes the connection
// with 1009.
//
// Thread-safety: every member may be called from any thread; all work runs on a strand of the
// I/O executor, one per task. The task keeps itself alive until `completed` has run.
class WebSocketTask {
 public:
  static constexpr std::size_t maximumMessageSize = std::size_t{16} * 1024 * 1024;
  static constexpr Duration defaultHandshakeTimeout = std::chrono::seconds(60);

  struct Options {
    std::string url;  // "ws://..." or "wss://..."
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<std::string> protocols;  // sent as "Sec-WebSocket-Protocol" when not empty
    Duration handshakeTimeout = defaultHandshakeTimeout;
    std::shared_ptr<Clock> clock;  // Clock::shared() when absent
  };

  // Throws std::invalid_argument when the URL is not a ws or wss URL with a host.
  static std::shared_ptr<WebSocketTask> make(Options options, WebSocketTaskHandlers handlers);

  virtual ~WebSocketTask() = default;

  // Starts connecting. Call once.
  virtual void start() = 0;
  // Queues a text frame; texts leave in the order of the calls. Dropped once closing has begun.
  virtual void send(std::string text) = 0;
  // Starts the close handshake; `closed` then carries the server's reply.
  virtual void close(std::uint16_t code, std::string reason) = 0;
  // Drops the connection at once, with no close frame: no `closed` or `failed` follows.
  virtual void abort() = 0;
};

}  // namespace pelk::core
