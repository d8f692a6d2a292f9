/*
 * Template members of the channel that turn listener registrations into typed callbacks and
 * streams. Every Postgres listener goes through _onPostgresChange with a callback taking
 * AnyAction. Typed variants keep only their own alternative: callbacks check it inside the
 * wrapper, and streams wrap an AnyAction stream in ActionsOfType. listenerStream ties a stream's
 * lifetime to its listener, so ending the stream cancels the token and drops its kept finisher.
 * The generic broadcast, httpSend and track turn their value into a JSON object and forward to the
 * non-template overloads.
 */
#pragma once

// The template members of RealtimeChannelV2; included at the end of its header.

#include <type_traits>
#include <variant>

#include "Sources/ConcurrencyExtras/AsyncStreamAdapter.h"

namespace pelk::realtime {

namespace detail {

// The record of one kind inside a change, or none: a stream for inserts skips the other kinds a
// "*" binding brings.
template <class Action>
const Action* actionOfType(const AnyAction& change) {
  // AnyAction asks for every change, so the whole record is returned with no check.
  if constexpr (std::is_same_v<Action, AnyAction>) {
    return &change;
  } else {
    // Null when the change holds another alternative; every caller treats null as "skip this
    // change".
    return std::get_if<Action>(&change.action);
  }
}

// The changes of one kind out of a stream of any changes.
template <class Action>
struct ActionsOfType {
  core::AsyncStream<AnyAction> changes;

  struct Iterator {
    core::AsyncStream<AnyAction>::Iterator changes;

    core::awaitable<std::optional<Action>> next() {
      for (;;) {
        // Pulls past changes of other kinds; only the end of the underlying stream ends this one.
        auto pull = changes.next();
        auto change = co_await std::move(pull);
        if (!change) co_return std::nullopt;
        // Returns a copy, since the pulled change dies with this loop iteration.
        if (const auto* action = actionOfType<Action>(*change)) co_return *action;
      }
    }
  };

  Iterator makeAsyncIterator() const { return Iterator{changes.makeAsyncIterator()}; }
};

}  // namespace detail

template <class Action>
RealtimeChannelV2::Token RealtimeChannelV2::onPostgresChange(std::string schema, std::optional<std::string> table,
                                                             std::optional<std::string> filter,
                                                             std::function<void(const Action&)> callback) {
  // The event type narrows the server-side binding, and the wrapper still filters by alternative,
  // so the callback only ever sees an Action.
  return _onPostgresChange(Action::eventType, std::move(schema), std::move(table), std::move(filter),
                           [callback = std::move(callback)](const AnyAction& change) {
                             if (const auto* action = detail::actionOfType<Action>(change)) callback(*action);
                           });
}

template <class Action>
core::AsyncStream<Action> RealtimeChannelV2::postgresChange(std::string schema, std::optional<std::string> table,
                                                            std::optional<RealtimePostgresFilter> filter) {
  // Only the filter's text form reaches the server; an absent filter stays absent.
  std::optional<std::string> text;
  if (filter) text = filter->value();
  return postgresChange<Action>(std::move(schema), std::move(table), std::move(text));
}

template <class Action>
core::AsyncStream<Action> RealtimeChannelV2::postgresChange(std::string schema, std::optional<std::string> table,
                                                            std::optional<std::string> filter) {
  // Every change of the binding goes into the AnyAction stream; the token returned here is the one
  // cancelled when the stream ends.
  auto changes = listenerStream<AnyAction>([&](core::AsyncStream<AnyAction>::Continuation continuation) {
    return _onPostgresChange(Action::eventType, std::move(schema), std::move(table), std::move(filter),
                             [continuation](const AnyAction& change) { continuation.yield(change); });
  });
  // No filtering is needed for AnyAction, so the raw stream is returned without an adapter.
  if constexpr (std::is_same_v<Action, AnyAction>) {
    return changes;
  } else {
    // The listener stays on the AnyAction stream; this typed stream is an adapter that drops the
    // other kinds while pulling.
    return concurrency_extras::makeAsyncStream<Action>(detail::ActionsOfType<Action>{std::move(changes)});
  }
}

template <class T, class Register>
core::AsyncStream<T> RealtimeChannelV2::listenerStream(Register registerListener) {
  return core::AsyncStream<T>(core::BufferingPolicy::unbounded(), [&](typename core::AsyncStream<T>::Continuation continuation) {
    Token token = registerListener(continuation);
    // The finisher is kept so the channel can end this stream from its side; forget drops it
    // again.
    auto forget = keepStreamFinisher([continuation] { continuation.finish(); });
    // Whatever ends the stream, this removes both the listener and the kept finisher, so no
    // callback keeps yielding into a finished continuation and ended streams do not pile up.
    continuation.onTermination([token = std::move(token), forget = std::move(forget)](core::Termination) {
      token->cancel();
      forget();
    });
  });
}

template <class T>
core::awaitable<void> RealtimeChannelV2::broadcast(std::string event, T message) {
  // The value becomes a JSON object here; the non-template overload does the sending.
  auto object = helpers::JSONObject::from(message);
  auto operation = broadcast(std::move(event), std::move(object));
  co_await std::move(operation);
}

template <class T>
core::awaitable<void> RealtimeChannelV2::httpSend(std::string event, T message, std::optional<double> timeout) {
  auto object = helpers::JSONObject::from(message);
  auto operation = httpSend(std::move(event), std::move(object), timeout);
  co_await std::move(operation);
}

template <class T>
core::awaitable<void> RealtimeChannelV2::track(T state) {
  auto object = helpers::JSONObject::from(state);
  auto operation = track(std::move(object));
  co_await std::move(operation);
}

}  // namespace pelk::realtime
