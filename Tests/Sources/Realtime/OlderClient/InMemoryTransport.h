#pragma once

#include <boost/system/error_code.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Core/Asio.h"
#include "Sources/Realtime/OlderClient/ChannelTransport.h"
#include "Sources/Realtime/OlderClient/RealtimeClient.h"

namespace pelk::realtime::older::test {

// A connection that exists only in memory: it records what the client asks of it, and the test
// plays the server through open(), receive(), close() and fail(). Like a real transport it posts
// every event to the executor it was made with, never calling the delegate from inside its own
// members; a disconnect is followed by the close event with the client's code, as a peer echoing
// the close would.
//
// Thread-safety: every member may be called from any thread.
class InMemoryTransport final : public ChannelTransport, public std::enable_shared_from_this<InMemoryTransport> {
 public:
  struct Disconnect {
    int code;
    std::optional<std::string> reason;
    bool operator==(const Disconnect&) const = default;
  };

  InMemoryTransport(std::string url, core::asio::any_io_executor events);

  ChannelTransportReadyState readyState() const override { return state_; }
  std::shared_ptr<ChannelTransportDelegate> delegate() const override;
  void setDelegate(std::shared_ptr<ChannelTransportDelegate> delegate) override;
  void connect(const Headers& headers) override;
  void disconnect(int code, std::optional<std::string> reason) override;
  void send(std::string data) override;

  // The server's side.
  void open();
  void receive(std::string text);
  void close(int code, std::optional<std::string> reason = std::nullopt);
  void fail(boost::system::error_code error);

  const std::string& url() const noexcept { return url_; }
  std::optional<Headers> connectedWith() const;
  std::vector<std::string> sent() const;
  std::vector<Disconnect> disconnects() const;

 private:
  template <class Event>
  void post(Event event);

  const std::string url_;
  const core::asio::any_io_executor events_;
  std::atomic<ChannelTransportReadyState> state_{ChannelTransportReadyState::closed};
  mutable std::mutex mutex_;
  std::shared_ptr<ChannelTransportDelegate> delegate_;
  std::optional<Headers> headers_;
  std::vector<std::string> sent_;
  std::vector<Disconnect> disconnects_;
};

// A transport factory for the client that keeps every connection it made, in order.
class InMemoryTransports {
 public:
  RealtimeClient::TransportFactory factory();
  std::vector<std::shared_ptr<InMemoryTransport>> all() const;
  std::size_t count() const { return all().size(); }
  // The most recent connection; fails the test when there is none.
  std::shared_ptr<InMemoryTransport> last() const;

 private:
  struct State {
    mutable std::mutex mutex;
    std::vector<std::shared_ptr<InMemoryTransport>> made;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace pelk::realtime::older::test
