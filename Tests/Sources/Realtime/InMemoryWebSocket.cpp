/*
 * Implements the in-memory socket and the scripted transport. In the socket, one mutex guards all
 * state. Handlers and the close hook are copied out under it and called after it is released, so
 * they may call back into the socket. trigger() is the one gate for incoming events: it buffers
 * them while no handler is set, marks the socket closed on a close event and drops anything after.
 * The transport keeps its state behind a shared pointer that each dial function captures. A dial
 * takes the next scripted outcome, and a pending one parks its coroutine until finish() resumes
 * it.
 */
#include "Tests/Sources/Realtime/InMemoryWebSocket.h"

#include <stdexcept>
#include <utility>

#include "Platform/Core/Clock.h"

namespace pelk::realtime::test {

void InMemoryWebSocket::send(std::string text) {
  std::lock_guard lock(mutex_);
  // closed_ is set only when the close event goes through trigger(), so sends made inside the
  // onClose hook are still recorded.
  if (!closed_) sent_.push_back(std::move(text));
}

void InMemoryWebSocket::close(std::optional<int> code, std::optional<std::string> reason) {
  std::function<void()> onClose;
  {
    std::lock_guard lock(mutex_);
    // Every call is recorded, even a repeat. The hook is taken out with exchange, so it runs at
    // most once, and a repeated close triggers nothing because trigger() returns once closed_ is
    // set.
    closes_.push_back({code, reason});
    onClose = std::exchange(onClose_, nullptr);
  }
  if (onClose) onClose();
  // With a code but no reason the reason is "", and without a code it is 1006 "abnormal close".
  if (code) {
    trigger(WebSocketEvent::makeClose(code, reason.value_or("")));
  } else {
    trigger(WebSocketEvent::makeClose(1006, "abnormal close"));
  }
}

void InMemoryWebSocket::setOnClose(std::function<void()> step) {
  std::lock_guard lock(mutex_);
  onClose_ = std::move(step);
}

void InMemoryWebSocket::setOnEvent(EventHandler handler) {
  std::deque<WebSocketEvent> buffered;
  {
    std::lock_guard lock(mutex_);
    onEvent_ = std::move(handler);
    // A null handler leaves the buffer as it is, so those events wait for the next real handler.
    if (!onEvent_) return;
    buffered.swap(buffered_);
  }
  for (const auto& event : buffered) {
    // The handler is read again for each buffered event, so one set or cleared during the replay
    // takes effect at once, and the replay stops if it is cleared.
    auto current = onEvent();
    if (!current) break;
    current(event);
  }
}

WebSocket::EventHandler InMemoryWebSocket::onEvent() const {
  std::lock_guard lock(mutex_);
  return onEvent_;
}

void InMemoryWebSocket::trigger(const WebSocketEvent& event) {
  EventHandler handler;
  {
    std::lock_guard lock(mutex_);
    // A close event marks the socket closed even while it sits in the buffer, so everything after
    // it is dropped, including later sends.
    if (closed_) return;
    if (event.isClose()) closed_ = true;
    if (!onEvent_) {
      buffered_.push_back(event);
      return;
    }
    handler = onEvent_;
    // The handler is released after a close, as no event can follow it.
    if (event.isClose()) onEvent_ = nullptr;
  }
  handler(event);
}

void InMemoryWebSocket::receiveText(std::string text) { trigger(WebSocketEvent::makeText(std::move(text))); }

// Goes through the same text path as receiveText, so a message is seen exactly as its encoded
// frame.
void InMemoryWebSocket::receiveMessage(const RealtimeMessageV2& message) { receiveText(message.encode()); }

void InMemoryWebSocket::receiveBinary(std::vector<std::uint8_t> data) {
  trigger(WebSocketEvent::makeBinary(std::move(data)));
}

void InMemoryWebSocket::receiveClose(std::optional<int> code, std::string reason) {
  trigger(WebSocketEvent::makeClose(code, std::move(reason)));
}

std::vector<std::string> InMemoryWebSocket::sentTexts() const {
  std::lock_guard lock(mutex_);
  return sent_;
}

std::vector<RealtimeMessageV2> InMemoryWebSocket::sentMessages() const {
  std::vector<RealtimeMessageV2> messages;
  // decode() is applied to each text, so a sent text that isn't a message text can't be read this
  // way.
  for (const auto& text : sentTexts()) messages.push_back(RealtimeMessageV2::decode(text));
  return messages;
}

std::vector<InMemoryWebSocket::Close> InMemoryWebSocket::closes() const {
  std::lock_guard lock(mutex_);
  return closes_;
}

bool InMemoryWebSocket::isClosed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

void InMemoryTransport::scriptSocket(std::shared_ptr<InMemoryWebSocket> socket) {
  std::lock_guard lock(state_->mutex);
  // Outcomes queue in order; each dial takes the one at the front.
  state_->script.push_back({Outcome::Kind::socket, std::move(socket), nullptr});
}

void InMemoryTransport::scriptFailure(std::exception_ptr error) {
  std::lock_guard lock(state_->mutex);
  state_->script.push_back({Outcome::Kind::failure, nullptr, std::move(error)});
}

void InMemoryTransport::scriptPendingDial() {
  std::lock_guard lock(state_->mutex);
  state_->script.push_back({Outcome::Kind::pending, nullptr, nullptr});
}

std::shared_ptr<InMemoryWebSocket> InMemoryTransport::finishPendingDial() {
  auto socket = std::make_shared<InMemoryWebSocket>();
  // finish() throws if no dial is waiting, for instance after scriptPendingDial() but before the
  // client has dialled.
  finish(socket, nullptr);
  return socket;
}

void InMemoryTransport::failPendingDial(std::exception_ptr error) { finish(nullptr, std::move(error)); }

void InMemoryTransport::finish(std::shared_ptr<InMemoryWebSocket> socket, std::exception_ptr error) {
  std::optional<core::TaskContinuation<void>> continuation;
  {
    std::lock_guard lock(state_->mutex);
    // Taking pending out under the lock lets only one finish act on a given dial.
    auto pending = std::exchange(state_->pending, nullptr);
    if (!pending) throw std::logic_error("no dial is waiting");
    pending->socket = socket;
    pending->error = std::move(error);
    pending->finished = true;
    // Only a successful socket joins sockets(), the same list dial() fills.
    if (socket) state_->sockets.push_back(socket);
    continuation = std::move(pending->continuation);
  }
  // Resumed outside the lock, so the dial's continuation can call back into the transport. If the
  // dial hasn't parked yet, the wait step sees finished and resumes at once.
  if (continuation) continuation->resume();
}

InMemoryTransport::Function InMemoryTransport::function() const {
  // Captures the shared state rather than this, so copies of the function keep recording into the
  // same state after the transport is gone.
  return [state = state_](core::URL url, std::map<std::string, std::string> headers) {
    return dial(state, std::move(url), std::move(headers));
  };
}

core::awaitable<std::shared_ptr<WebSocket>> InMemoryTransport::dial(std::shared_ptr<State> state, core::URL url,
                                                                    std::map<std::string, std::string> headers) {
  Outcome outcome{Outcome::Kind::socket, nullptr, nullptr};
  std::shared_ptr<Pending> pending;
  {
    std::lock_guard lock(state->mutex);
    // Each dial is recorded with the shared clock's time before its outcome is chosen, failures
    // included.
    state->dials.push_back({std::move(url), std::move(headers), core::Clock::shared()->now()});
    if (!state->script.empty()) {
      outcome = std::move(state->script.front());
      state->script.pop_front();
    }
    switch (outcome.kind) {
      case Outcome::Kind::socket:
        // With an empty script, or a scripted socket that is null, the dial gets a fresh socket.
        if (!outcome.socket) outcome.socket = std::make_shared<InMemoryWebSocket>();
        state->sockets.push_back(outcome.socket);
        break;
      case Outcome::Kind::failure:
        break;
      case Outcome::Kind::pending:
        pending = std::make_shared<Pending>();
        state->pending = pending;
        break;
    }
  }
  // Rethrown outside the lock, so the awaiting code receives the scripted error.
  if (outcome.kind == Outcome::Kind::failure) std::rethrow_exception(outcome.error);
  if (pending) {
    auto wait = [state, pending](core::TaskContinuation<void> continuation) {
      std::unique_lock lock(state->mutex);
      // Checked under the same lock finish() takes, so a finish that ran between the first block
      // and this step is never missed.
      if (pending->finished) {
        lock.unlock();
        continuation.resume();
        return;
      }
      pending->continuation.emplace(std::move(continuation));
    };
    auto waiting = core::withContinuation<void>(std::move(wait));
    co_await std::move(waiting);
    // Set by failPendingDial() and rethrown once the dial resumes.
    if (pending->error) std::rethrow_exception(pending->error);
    co_return pending->socket;
  }
  co_return outcome.socket;
}

std::vector<InMemoryTransport::Dial> InMemoryTransport::dials() const {
  std::lock_guard lock(state_->mutex);
  return state_->dials;
}

std::size_t InMemoryTransport::dialCount() const { return dials().size(); }

std::vector<std::shared_ptr<InMemoryWebSocket>> InMemoryTransport::sockets() const {
  std::lock_guard lock(state_->mutex);
  return state_->sockets;
}

std::shared_ptr<InMemoryWebSocket> InMemoryTransport::lastSocket() const {
  std::lock_guard lock(state_->mutex);
  // nullptr until the first dial hands out a socket.
  return state_->sockets.empty() ? nullptr : state_->sockets.back();
}

}  // namespace pelk::realtime::test
