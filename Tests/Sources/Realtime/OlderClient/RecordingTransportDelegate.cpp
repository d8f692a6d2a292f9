/*
 * Records each transport callback as a TransportEvent, marked with whether it ran on the strand
 * given at construction and whether it began while another callback was still running, then runs
 * the optional reaction and stores the event. One mutex guards the event list, the reaction and
 * the in-call flag. The condition variable wakes test threads blocked in the two waits each time
 * an event is stored.
 */
#include "Tests/Sources/Realtime/OlderClient/RecordingTransportDelegate.h"

#include <algorithm>

namespace pelk::realtime::older::test {

RecordingTransportDelegate::RecordingTransportDelegate(core::asio::strand<core::asio::any_io_executor> context)
    : context_(std::move(context)) {}

void RecordingTransportDelegate::setReaction(Reaction reaction) {
  std::lock_guard lock(mutex_);
  reaction_ = std::move(reaction);
}

// The reaction is copied under the lock but called with the lock released, so a reaction that
// calls into the transport, and through it back into this delegate, cannot deadlock on mutex_;
// such a nested call finds inCall_ set and is marked reentered.
void RecordingTransportDelegate::record(TransportEvent event) {
  Reaction reaction;
  {
    std::lock_guard lock(mutex_);
    event.onContext = context_.running_in_this_thread();
    event.reentered = inCall_;
    inCall_ = true;
    reaction = reaction_;
  }
  if (reaction) reaction(event);
  // The event is stored only after the reaction returns, so a nested call's event is stored before
  // the event of the call it ran inside.
  std::lock_guard lock(mutex_);
  inCall_ = false;
  events_.push_back(std::move(event));
  changed_.notify_all();
}

void RecordingTransportDelegate::onOpen(std::optional<core::URLResponse> response) {
  TransportEvent event{TransportEvent::Kind::open};
  event.response = std::move(response);
  record(std::move(event));
}

void RecordingTransportDelegate::onError(boost::system::error_code error, std::optional<core::URLResponse> response) {
  TransportEvent event{TransportEvent::Kind::error};
  event.error = error;
  event.response = std::move(response);
  record(std::move(event));
}

void RecordingTransportDelegate::onMessage(std::string message) {
  TransportEvent event{TransportEvent::Kind::message};
  event.text = std::move(message);
  record(std::move(event));
}

void RecordingTransportDelegate::onClose(int code, std::optional<std::string> reason) {
  TransportEvent event{TransportEvent::Kind::close};
  event.code = code;
  event.reason = std::move(reason);
  record(std::move(event));
}

std::vector<TransportEvent> RecordingTransportDelegate::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<TransportEvent> RecordingTransportDelegate::waitForCount(std::size_t count) const {
  std::unique_lock lock(mutex_);
  // wait_for returns false when the guard runs out, but the result is not checked: whatever was
  // recorded by then is returned, and the caller's assertions on it fail instead.
  changed_.wait_for(lock, guard, [&] { return events_.size() >= count; });
  return events_;
}

std::vector<TransportEvent> RecordingTransportDelegate::waitFor(TransportEvent::Kind kind) const {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, guard, [&] {
    return std::any_of(events_.begin(), events_.end(), [&](const TransportEvent& event) { return event.kind == kind; });
  });
  return events_;
}

}  // namespace pelk::realtime::older::test
