#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "Platform/Core/AsyncStream.h"
#include "Sources/ConcurrencyExtras/LockIsolated.h"
#include "Sources/Helpers/ObservationToken.h"

namespace pelk::helpers {

// A list of listeners and the last event emitted to them. Each listener is registered with a
// token; cancelling the token, or dropping it, removes the listener.
//
// Thread-safety: every member may be called from any thread. Listeners are called outside the
// lock, on the emitting thread, in the order they were attached; a listener may attach, emit or
// cancel tokens.
template <class Event>
class EventEmitter {
 public:
  using Listener = std::function<void(const Event&)>;

  EventEmitter(Event initialEvent, bool emitsLastEventWhenAttaching)
      : mutableState_(std::make_shared<State>(MutableState{{}, std::move(initialEvent)})),
        emitsLastEventWhenAttaching_(emitsLastEventWhenAttaching) {}
  EventEmitter(const EventEmitter&) = delete;
  EventEmitter& operator=(const EventEmitter&) = delete;

  Event lastEvent() const { return mutableState_->read(&MutableState::lastEvent); }

  // Registers `listener` (called at once with the last event when the emitter says so) and
  // returns its token. The token's action holds the emitter's state weakly and the token only
  // by its address, never the token itself: so dropping the token removes the listener, as with
  // every other registration.
  std::shared_ptr<ObservationToken> attach(Listener listener) {
    auto token = ObservationToken::make();
    const Identity identity = token.get();
    token->setOnCancel([weak = std::weak_ptr<State>(mutableState_), identity] {
      if (auto state = weak.lock()) {
        state->withValue([identity](MutableState& s) {
          std::erase_if(s.listeners, [identity](const auto& entry) { return entry.first == identity; });
        });
      }
    });
    mutableState_->withValue([&](MutableState& state) { state.listeners.emplace_back(identity, listener); });
    if (emitsLastEventWhenAttaching_) listener(lastEvent());
    return token;
  }

  // Stores `event` as the last one, then calls every listener with it; with `to`, only the first
  // listener registered with that token (none when it is not registered here).
  void emit(Event event, const std::shared_ptr<ObservationToken>& to = nullptr) {
    auto listeners = mutableState_->withValue([&](MutableState& state) {
      state.lastEvent = event;
      return state.listeners;
    });
    if (!to) {
      for (auto& entry : listeners) entry.second(event);
      return;
    }
    auto target = std::find_if(listeners.begin(), listeners.end(),
                               [identity = to.get()](const auto& entry) { return entry.first == identity; });
    if (target != listeners.end()) target->second(event);
  }

  // A stream of the events emitted from now on (starting with the last one when the emitter
  // says so), unbounded; its listener goes when the stream's consumer stops.
  core::AsyncStream<Event> stream() {
    return core::AsyncStream<Event>([this](typename core::AsyncStream<Event>::Continuation continuation) {
      auto token = attach([continuation](const Event& event) { continuation.yield(event); });
      continuation.onTermination([token](core::Termination) { token->cancel(); });
    });
  }

 private:
  // A registration's token, by address only: compared, never followed.
  using Identity = const ObservationToken*;
  struct MutableState {
    std::vector<std::pair<Identity, Listener>> listeners;
    Event lastEvent;
  };
  using State = concurrency_extras::LockIsolated<MutableState>;

  const std::shared_ptr<State> mutableState_;
  const bool emitsLastEventWhenAttaching_;
};

}  // namespace pelk::helpers
