/*
 * Opens a websocket through a WebSocketTask and turns the task's callbacks into events for a
 * single handler. connect builds the task's options and five handlers that share one locked
 * ConnectionState. The opened handler makes the URLSessionWebSocket and resumes the waiting
 * coroutine, while completed either fails that wait or closes the socket. After opening, received
 * data, closes and failures pass through trigger, which delivers or buffers each event and records
 * the close that ends the connection. send and close forward to the task unless the socket is
 * already closed.
 */
#include "Sources/Realtime/URLSessionWebSocket.h"

#include <cstdio>
#include <cstdlib>

#include "Sources/ConcurrencyExtras/LockIsolated.h"
#include "Platform/Core/TaskContinuation.h"
#include "Platform/Core/UTF8.h"
#include "Sources/Realtime/MapURLError.h"
#include "Sources/Realtime/WebSocketError.h"

namespace pelk::realtime {
namespace {

// Stops the process on misuse of arguments, not on network failures.
[[noreturn]] void preconditionFailure(const char* message) {
  std::fprintf(stderr, "Fatal error: %s\n", message);
  std::fflush(stderr);
  std::abort();
}

using Continuation = core::TaskContinuation<std::shared_ptr<URLSessionWebSocket>>;

// What one connection attempt shares between its handlers.
struct ConnectionState {
  // Resumed at most once: whichever handler resumes it first swaps it for null.
  std::shared_ptr<Continuation> continuation;
  // Null until the handshake opens.
  std::shared_ptr<URLSessionWebSocket> socket;
  // The task holds the handlers and the handlers hold this state; completed breaks that cycle by
  // resetting this field.
  std::shared_ptr<core::WebSocketTask> task;
};

}  // namespace

core::awaitable<std::shared_ptr<URLSessionWebSocket>> URLSessionWebSocket::connect(
    std::string url, std::optional<std::vector<std::string>> protocols, std::optional<Headers> headers,
    std::optional<Configuration> configuration) {
  if (url.rfind("ws://", 0) != 0 && url.rfind("wss://", 0) != 0) {
    preconditionFailure("URLSessionWebSocket.connect needs a ws or wss URL");
  }
  auto state = std::make_shared<concurrency_extras::LockIsolated<ConnectionState>>(ConnectionState{});
  // An absent configuration gives the default handshake timeout and no clock.
  const Configuration settings = configuration.value_or(Configuration{});

  core::WebSocketTask::Options options;
  options.url = std::move(url);
  options.handshakeTimeout = settings.handshakeTimeout;
  options.clock = settings.clock;
  if (headers) {
    // Headers come from a std::map, so they reach the task sorted by name.
    for (const auto& [name, value] : *headers) options.headers.emplace_back(name, value);
  }
  if (protocols) options.protocols = *protocols;

  core::WebSocketTaskHandlers handlers;
  // Relies on start having stored the task before the task runs, since the new socket keeps
  // connection.task.
  handlers.opened = [state](std::string protocol) {
    state->withValue([&](ConnectionState& connection) {
      connection.socket = std::make_shared<URLSessionWebSocket>(connection.task, std::move(protocol));
      if (auto continuation = std::exchange(connection.continuation, nullptr)) continuation->resume(connection.socket);
    });
  };
  // Data that arrives before opening or after the close is dropped. Binary payloads are copied
  // byte for byte into a vector.
  handlers.received = [state](std::string data, bool binary) {
    auto socket = state->read(&ConnectionState::socket);
    if (!socket || socket->isClosed()) return;
    if (binary) {
      socket->trigger(WebSocketEvent::makeBinary(std::vector<std::uint8_t>(data.begin(), data.end())));
    } else {
      socket->trigger(WebSocketEvent::makeText(std::move(data)));
    }
  };
  // A close before opening finds no socket; completed handles that case.
  handlers.closed = [state](int code, std::string reason) {
    if (auto socket = state->read(&ConnectionState::socket)) socket->closeConnection(code, reason);
  };
  handlers.failed = [state](boost::system::error_code error) {
    if (auto socket = state->read(&ConnectionState::socket)) socket->handleError(error);
  };
  // Ends the attempt: a socket that was opened gets closed, and a coroutine still waiting gets an
  // error.
  handlers.completed = [state](boost::system::error_code error) {
    std::shared_ptr<Continuation> continuation;
    std::shared_ptr<URLSessionWebSocket> socket;
    state->withValue([&](ConnectionState& connection) {
      continuation = std::exchange(connection.continuation, nullptr);
      socket = connection.socket;
      // Nothing follows completion: let go of the task, which holds these handlers.
      connection.task.reset();
      connection.socket.reset();
    });
    // closeConnection ignores this 1006 if a close was already recorded.
    if (socket) {
      socket->closeConnection(1006, "abnormal close");
    } else if (continuation) {
      // The task reports an error whenever it ends before opening, so this never waits for ever.
      if (!error) error = boost::asio::error::operation_aborted;
      // Made in a statement of its own: a temporary error still alive after the resume would share
      // its reference-counted text with the thrown copy the waiting task reads and frees.
      auto failure = std::make_exception_ptr(WebSocketError::connection("connection ended unexpectedly", error));
      continuation->resumeThrowing(std::move(failure));
    }
  };

  // The task is made first so that start can capture it. It does nothing until task->start().
  auto task = core::WebSocketTask::make(std::move(options), std::move(handlers));
  // The continuation and task are stored before start(), so any handler that fires, even at once,
  // finds them.
  auto start = [state, task](Continuation continuation) {
    state->withValue([&](ConnectionState& connection) {
      connection.continuation = std::make_shared<Continuation>(std::move(continuation));
      connection.task = task;
    });
    task->start();
  };
  auto opening = core::withContinuation<std::shared_ptr<URLSessionWebSocket>>(std::move(start));
  co_return co_await std::move(opening);
}

URLSessionWebSocket::URLSessionWebSocket(std::shared_ptr<core::WebSocketTask> task, std::string protocol)
    : task_(std::move(task)), protocol_(std::move(protocol)) {}

// A send after the close is dropped without an error.
void URLSessionWebSocket::send(std::string text) {
  std::lock_guard lock(mutex_);
  if (isClosed_) return;
  // The task's single writer keeps the order of the calls.
  task_->send(std::move(text));
}

// The arguments are checked before the lock is taken. With no code, the task is aborted instead of
// being sent a close frame. isClosed_ is set only by the close event that comes back through
// trigger.
void URLSessionWebSocket::close(std::optional<int> code, std::optional<std::string> reason) {
  if (isClosed()) return;
  // Example: 1001 or 2999 stops the process; 1000 and 4000 pass.
  if (code && *code != 1000 && (*code < 3000 || *code > 4999)) {
    preconditionFailure("a close code must be 1000 or from 3000 to 4999");
  }
  if (reason && reason->size() > 123) preconditionFailure("a close reason must be at most 123 bytes");
  std::lock_guard lock(mutex_);
  if (isClosed_) return;
  if (code) {
    task_->close(static_cast<std::uint16_t>(*code), reason.value_or(std::string()));
  } else {
    task_->abort();
  }
}

// Replays the buffer oldest first. If a replayed close clears the handler, or the handler unsets
// itself, the loop stops, and the events left are dropped because the buffer was already swapped
// out.
void URLSessionWebSocket::setOnEvent(EventHandler handler) {
  std::lock_guard lock(mutex_);
  onEvent_ = std::move(handler);
  if (!onEvent_ || eventBuffer_.empty()) return;
  auto buffered = std::exchange(eventBuffer_, {});
  for (const auto& event : buffered) {
    onEvent_(event);
    // A kept close is the last event: the handler it reached is done.
    if (event.isClose()) onEvent_ = nullptr;
    if (!onEvent_) break;
  }
}

WebSocket::EventHandler URLSessionWebSocket::onEvent() const {
  std::lock_guard lock(mutex_);
  return onEvent_;
}

bool URLSessionWebSocket::isClosed() const {
  std::lock_guard lock(mutex_);
  return isClosed_;
}

std::optional<int> URLSessionWebSocket::closeCode() const {
  std::lock_guard lock(mutex_);
  return closeCode_;
}

std::optional<std::string> URLSessionWebSocket::closeReason() const {
  std::lock_guard lock(mutex_);
  return closeReason_;
}

// mutex_ is recursive, so trigger can lock again here. repairedUTF8 turns the reason bytes into
// text for the event.
void URLSessionWebSocket::closeConnection(int code, std::string_view reasonBytes) {
  std::lock_guard lock(mutex_);
  if (isClosed_) return;
  trigger(WebSocketEvent::makeClose(code, core::repairedUTF8(reasonBytes)));
}

// Errors that mapURLError gives no frame for are ignored. Otherwise the task is aborted and the
// mapped code and reason become the close event.
void URLSessionWebSocket::handleError(const boost::system::error_code& error) {
  const auto frame = mapURLError(error);
  if (!frame) return;
  task_->abort();
  closeConnection(frame->code, frame->reason);
}

// Example: with no handler and 100 events held, a 101st event evicts the oldest one.
void URLSessionWebSocket::trigger(const WebSocketEvent& event) {
  std::lock_guard lock(mutex_);
  // Nothing follows the close.
  if (isClosed_) return;
  const bool delivered = static_cast<bool>(onEvent_);
  if (delivered) {
    onEvent_(event);
  } else {
    // The close comes last and nothing follows it, so eviction never reaches it.
    if (eventBuffer_.size() >= bufferLimit) eventBuffer_.pop_front();
    eventBuffer_.push_back(event);
  }
  // Records the code and reason for closeCode and closeReason, and clears the handler so the close
  // is the last event it sees.
  if (event.isClose()) {
    onEvent_ = nullptr;
    isClosed_ = true;
    closeCode_ = event.code;
    closeReason_ = event.reason;
    // Undelivered, the close stays for the next handler, with what came before it.
    if (delivered) eventBuffer_.clear();
  }
}

}  // namespace pelk::realtime
