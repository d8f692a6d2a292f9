#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <boost/system/error_code.hpp>

#include "Platform/Core/Asio.h"
#include "Platform/Core/Clock.h"
#include "Platform/Core/Duration.h"
#include "Platform/Core/WebSocketTask.h"
#include "Sources/Realtime/OlderClient/ChannelTransport.h"

namespace pelk::realtime::older {

// The channel transport over one core::WebSocketTask per connect.
//
// Events: every delegate call is posted to the executor given at construction (the client's
// strand), in the order the connection produced them, and never made from inside connect,
// disconnect or send. A connection that fails after opening writes "Error when receiving " and
// the error's description to standard output, then reports onError and onClose(999, that
// description); one that cannot be opened reports both without the line. A binary frame writes
// "Data received. This method is unsupported by the Client" and is dropped. After disconnect an
// open that was still on its way is not reported; the close that ends the connection is.
//
// Time-outs: opening the connection (and a close handshake after disconnect) ends after
// `Configuration::handshakeTimeout` on the configuration's clock; an open connection has none
// (the client's heartbeat watches it).
//
// Thread-safety: every member may be called from any thread. Destroying the transport drops a
// connection that was never disconnected and reports nothing more; a disconnected one finishes
// its close handshake on its own.
class URLSessionTransport final : public ChannelTransport, public std::enable_shared_from_this<URLSessionTransport> {
 public:
  // Stands where a URL-session configuration would: what each connection is opened with.
  struct Configuration {
    core::Duration handshakeTimeout = core::WebSocketTask::defaultHandshakeTimeout;
    std::shared_ptr<core::Clock> clock;  // the shared clock when absent
  };

  static constexpr int abnormalCloseCode = 999;

  // `url` may be given as http or https: its scheme becomes ws or wss, and nothing else of it
  // changes. Events are posted to `events`.
  static std::shared_ptr<URLSessionTransport> make(std::string url, core::asio::any_io_executor events);
  static std::shared_ptr<URLSessionTransport> make(std::string url, core::asio::any_io_executor events,
                                                   Configuration configuration);
  ~URLSessionTransport() override;
  URLSessionTransport(const URLSessionTransport&) = delete;
  URLSessionTransport& operator=(const URLSessionTransport&) = delete;

  // The URL with its scheme turned into a websocket one.
  static std::string websocketURL(std::string_view url);

  const std::string& url() const noexcept { return url_; }
  const Configuration& configuration() const noexcept { return configuration_; }

  ChannelTransportReadyState readyState() const override;
  std::shared_ptr<ChannelTransportDelegate> delegate() const override;
  void setDelegate(std::shared_ptr<ChannelTransportDelegate> delegate) override;

  // Starts a new connection; one still running from an earlier connect is dropped unreported.
  void connect(const Headers& headers) override;
  // Starts the close handshake with `code` (sent as 1000 when it may not appear on the wire) and
  // `reason` (cut to the 123 bytes a close frame holds).
  void disconnect(int code, std::optional<std::string> reason) override;
  // Dropped when there is no connection or it is closing.
  void send(std::string data) override;

 private:
  struct Passkey {};

 public:
  URLSessionTransport(Passkey, std::string url, core::asio::any_io_executor events, Configuration configuration);

 private:
  struct Connection;

  core::WebSocketTaskHandlers handlersFor(const std::shared_ptr<Connection>& connection);
  // Runs `job` on the events executor, unless the transport is gone or has moved on to another
  // connection by then.
  template <class Job>
  void deliver(const std::shared_ptr<Connection>& connection, Job job);
  void reportFailure(boost::system::error_code error);

  const std::string url_;
  const Configuration configuration_;
  const core::asio::any_io_executor events_;
  std::atomic<ChannelTransportReadyState> readyState_{ChannelTransportReadyState::closed};
  mutable std::mutex mutex_;
  // Guarded by mutex_.
  std::shared_ptr<ChannelTransportDelegate> delegate_;
  std::shared_ptr<Connection> connection_;
  std::shared_ptr<core::WebSocketTask> task_;
};

}  // namespace pelk::realtime::older
