#pragma once

// The template members of RealtimeChannelV2; included at the end of its header.

namespace pelk::realtime {

template <class Action>
RealtimeChannelV2::Token RealtimeChannelV2::onPostgresChange(std::string, std::optional<std::string>,
                                                             std::optional<std::string>,
                                                             std::function<void(const Action&)>) {
  return helpers::ObservationToken::make();
}

template <class Action>
core::AsyncStream<Action> RealtimeChannelV2::postgresChange(std::string schema, std::optional<std::string> table,
                                                            std::optional<RealtimePostgresFilter> filter) {
  std::optional<std::string> text;
  if (filter) text = filter->value();
  return postgresChange<Action>(std::move(schema), std::move(table), std::move(text));
}

template <class Action>
core::AsyncStream<Action> RealtimeChannelV2::postgresChange(std::string, std::optional<std::string>,
                                                            std::optional<std::string>) {
  return core::AsyncStream<Action>(core::BufferingPolicy::unbounded(),
                                   [](typename core::AsyncStream<Action>::Continuation) {});
}

template <class T>
core::awaitable<void> RealtimeChannelV2::broadcast(std::string event, T message) {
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
