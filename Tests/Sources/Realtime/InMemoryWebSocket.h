#pragma once

#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Core/Asio.h"
#include "Platform/Core/Duration.h"
#include "Platform/Core/TaskContinuation.h"
#include "Platform/Core/URL.h"
#include "Sources/Realtime/RealtimeMessageV2.h"
#include "Sources/Realtime/WebSocket.h"

namespace pelk::realtime::test {

// A websocket in memory for unit tests of the client's logic: records what the client sends and
// how it closes, and lets the test play the server's texts, binary frames and close.
//
// Like the real socket, events that come while no handler is set wait for the next one, nothing
// follows a close, and closing locally reports a close event: 1006 "abnormal close" when the
// connection is dropped without a code, else the code and reason. Sends after the close are
// dropped. The handler is called outside the socket's lock.
//
// Thread-safety: every member may be called from any thread.
class InMemoryWebSocket final : public WebSocket {
 public:
  struct Close {
    std::optional<int> code;
    std::optional<std::string> reason;
    friend bool operator==(const Close&, const Close&) = default;
  };

  void send(std::string text) override;
  void close(std::optional<int> code = std::nullopt, std::optional<std::string> reason = std::nullopt) override;
  void setOnEvent(EventHandler handler) override;
  EventHandler onEvent() const override;

  // Runs `step` once, inside the client's next call to close(), on its thread and before the
  // close event: a test's way into the moment a connection is being torn down.
  void setOnClose(std::function<void()> step);

  // The server's side.
  void receiveText(std::string text);
  void receiveMessage(const RealtimeMessageV2& message);
  void receiveBinary(std::vector<std::uint8_t> data);
  void receiveClose(std::optional<int> code, std::string reason);

  std::vector<std::string> sentTexts() const;
  // The sent texts decoded (every one must be a message).
  std::vector<RealtimeMessageV2> sentMessages() const;
  // The client's calls to close(), in order.
  std::vector<Close> closes() const;
  bool isClosed() const;

 private:
  void trigger(const WebSocketEvent& event);

  mutable std::mutex mutex_;
  // Guarded by mutex_.
  EventHandler onEvent_;
  std::deque<WebSocketEvent> buffered_;
  bool closed_ = false;
  std::function<void()> onClose_;
  std::vector<std::string> sent_;
  std::vector<Close> closes_;
};

// A transport function for the client that hands out scripted outcomes, one per dial, and
// records each dial: the URL, the headers and the shared clock's time. With nothing scripted a
// dial gets a fresh socket.
//
// Thread-safety: every member may be called from any thread.
class InMemoryTransport {
 public:
  struct Dial {
    core::URL url;
    std::map<std::string, std::string> headers;
    core::Duration time;
  };

  using Function =
      std::function<core::awaitable<std::shared_ptr<WebSocket>>(core::URL, std::map<std::string, std::string>)>;

  // The next unscripted dials in order: this socket, this error, or a dial that waits until
  // finishPendingDial() (a slow handshake).
  void scriptSocket(std::shared_ptr<InMemoryWebSocket> socket);
  void scriptFailure(std::exception_ptr error);
  void scriptPendingDial();
  // Lets the waiting dial end with a fresh socket (returned), or with `error`.
  std::shared_ptr<InMemoryWebSocket> finishPendingDial();
  void failPendingDial(std::exception_ptr error);

  Function function() const;

  std::vector<Dial> dials() const;
  std::size_t dialCount() const;
  // Every socket a dial was given (or is about to be), in order.
  std::vector<std::shared_ptr<InMemoryWebSocket>> sockets() const;
  std::shared_ptr<InMemoryWebSocket> lastSocket() const;

 private:
  struct Outcome {
    enum class Kind { socket, failure, pending } kind;
    std::shared_ptr<InMemoryWebSocket> socket;
    std::exception_ptr error;
  };
  struct Pending {
    std::optional<core::TaskContinuation<void>> continuation;
    std::shared_ptr<InMemoryWebSocket> socket;
    std::exception_ptr error;
    bool finished = false;
  };
  struct State {
    mutable std::mutex mutex;
    std::deque<Outcome> script;
    std::vector<Dial> dials;
    std::vector<std::shared_ptr<InMemoryWebSocket>> sockets;
    std::shared_ptr<Pending> pending;
  };
  static core::awaitable<std::shared_ptr<WebSocket>> dial(std::shared_ptr<State> state, core::URL url,
                                                          std::map<std::string, std::string> headers);
  void finish(std::shared_ptr<InMemoryWebSocket> socket, std::exception_ptr error);

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace pelk::realtime::test
