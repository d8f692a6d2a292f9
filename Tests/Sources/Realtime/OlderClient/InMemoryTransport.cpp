/*
 * Implements the in-memory transport. The client-facing members only record what was asked
 * (headers, sent text, disconnects) under one mutex. The server-side members open, receive, close
 * and fail each wrap an event and post it to the executor given at construction. Each posted job
 * holds the transport through shared_from_this and looks up the delegate only when it runs. The
 * factory half hands the client new transports and keeps each in a list shared by every copy of
 * the factory.
 */
#include "Tests/Sources/Realtime/OlderClient/InMemoryTransport.h"

#include <gtest/gtest.h>

namespace pelk::realtime::older::test {

InMemoryTransport::InMemoryTransport(std::string url, core::asio::any_io_executor events)
    : url_(std::move(url)), events_(std::move(events)) {}

// Returns a copy of the shared pointer taken under the mutex, so a caller keeps the delegate even
// if setDelegate replaces it meanwhile.
std::shared_ptr<ChannelTransportDelegate> InMemoryTransport::delegate() const {
  std::lock_guard lock(mutex_);
  return delegate_;
}

void InMemoryTransport::setDelegate(std::shared_ptr<ChannelTransportDelegate> delegate) {
  std::lock_guard lock(mutex_);
  delegate_ = std::move(delegate);
}

// Connecting only records the headers and the connecting state; no event reaches the delegate
// until the test calls open().
void InMemoryTransport::connect(const Headers& headers) {
  std::lock_guard lock(mutex_);
  headers_ = headers;
  state_ = ChannelTransportReadyState::connecting;
}

// The request is recorded under the lock, but state_ is atomic and set outside it; close then
// posts the same code and reason back as a peer's echo.
void InMemoryTransport::disconnect(int code, std::optional<std::string> reason) {
  {
    std::lock_guard lock(mutex_);
    disconnects_.push_back({code, reason});
  }
  state_ = ChannelTransportReadyState::closing;
  close(code, std::move(reason));
}

void InMemoryTransport::send(std::string data) {
  std::lock_guard lock(mutex_);
  sent_.push_back(std::move(data));
}

template <class Event>
void InMemoryTransport::post(Event event) {
  // The delegate is read when the event is delivered, as a real transport's is: one cleared in
  // between hears nothing.
  core::asio::post(events_, [self = shared_from_this(), event = std::move(event)]() mutable {
    // A delegate cleared after posting but before this job runs means the event is dropped.
    if (auto delegate = self->delegate()) event(*delegate);
  });
}

void InMemoryTransport::open() {
  state_ = ChannelTransportReadyState::open;
  post([](ChannelTransportDelegate& delegate) { delegate.onOpen(std::nullopt); });
}

void InMemoryTransport::receive(std::string text) {
  post([text = std::move(text)](ChannelTransportDelegate& delegate) { delegate.onMessage(text); });
}

void InMemoryTransport::close(int code, std::optional<std::string> reason) {
  // Capturing this is enough because the job built by post holds the transport through self until
  // the event has run; readyState turns closed only when the event is delivered.
  post([this, code, reason = std::move(reason)](ChannelTransportDelegate& delegate) {
    state_ = ChannelTransportReadyState::closed;
    delegate.onClose(code, reason);
  });
}

// A failure reaches the delegate as onError followed by onClose with code 999 and the error's
// message as the reason.
void InMemoryTransport::fail(boost::system::error_code error) {
  post([this, error](ChannelTransportDelegate& delegate) {
    state_ = ChannelTransportReadyState::closed;
    delegate.onError(error, std::nullopt);
    delegate.onClose(999, error.message());
  });
}

std::optional<ChannelTransport::Headers> InMemoryTransport::connectedWith() const {
  std::lock_guard lock(mutex_);
  return headers_;
}

std::vector<std::string> InMemoryTransport::sent() const {
  std::lock_guard lock(mutex_);
  return sent_;
}

std::vector<InMemoryTransport::Disconnect> InMemoryTransport::disconnects() const {
  std::lock_guard lock(mutex_);
  return disconnects_;
}

// The lambda copies the shared State pointer, so transports it makes show up in all() of this
// object and of its copies, even after the factory is handed to the client.
RealtimeClient::TransportFactory InMemoryTransports::factory() {
  return [state = state_](const std::string& url, core::asio::any_io_executor events) -> std::shared_ptr<ChannelTransport> {
    auto transport = std::make_shared<InMemoryTransport>(url, std::move(events));
    std::lock_guard lock(state->mutex);
    state->made.push_back(transport);
    return transport;
  };
}

std::vector<std::shared_ptr<InMemoryTransport>> InMemoryTransports::all() const {
  std::lock_guard lock(state_->mutex);
  return state_->made;
}

// Works on a snapshot from all(); with no connection the EXPECT records a failure and the test
// goes on with nullptr.
std::shared_ptr<InMemoryTransport> InMemoryTransports::last() const {
  auto made = all();
  EXPECT_FALSE(made.empty()) << "no connection was made";
  return made.empty() ? nullptr : made.back();
}

}  // namespace pelk::realtime::older::test
