#pragma once

#include <concepts>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "Platform/Core/Asio.h"
#include "Platform/Core/AsyncSequence.h"
#include "Platform/Core/AsyncStream.h"
#include "Sources/ConcurrencyExtras/UncheckedBox.h"

namespace pelk::concurrency_extras {

// An asynchronous sequence of Element values.
template <class Sequence, class Element>
concept SequenceOf = core::AsyncSequence<Sequence> && std::same_as<core::AsyncElementOf<Sequence>, Element>;

namespace detail {

// One adapted stream's state. The source's iterator is made on the first pull, exactly once; the
// lock guards only that check-and-create. next() is awaited outside the lock: a stream has one
// consumer, which pulls one element at a time.
template <core::AsyncSequence Sequence>
struct StreamAdapterState {
  using Iterator = core::AsyncIteratorOf<Sequence>;

  explicit StreamAdapterState(Sequence sequence) : sequence(std::move(sequence)) {}

  Iterator& iterator() {
    std::lock_guard lock(mutex);
    if (!box->wrappedValue) box->wrappedValue.emplace(sequence.makeAsyncIterator());
    return *box->wrappedValue;
  }

  Sequence sequence;
  std::mutex mutex;
  std::shared_ptr<UncheckedBox<std::optional<Iterator>>> box =
      std::make_shared<UncheckedBox<std::optional<Iterator>>>(std::nullopt);
};

template <class Element, core::AsyncSequence Sequence>
core::awaitable<std::optional<Element>> pullSwallowingErrors(std::shared_ptr<StreamAdapterState<Sequence>> state) {
  std::optional<Element> element;
  try {
    element = co_await state->iterator().next();
  } catch (...) {
    // A failing source just ends the non-throwing stream.
    element.reset();
  }
  co_return element;
}

template <class Element, core::AsyncSequence Sequence>
core::awaitable<std::optional<Element>> pull(std::shared_ptr<StreamAdapterState<Sequence>> state) {
  co_return co_await state->iterator().next();
}

}  // namespace detail

// A stream of `sequence`'s elements that ends when the source ends or fails (the failure itself is
// dropped). The sequence is copied in; a sequence that is not safe to hand to another thread can be
// wrapped in UncheckedSendable first. Nothing of the source is touched until the first pull.
template <class Element, SequenceOf<Element> Sequence>
core::AsyncStream<Element> makeAsyncStream(Sequence sequence) {
  auto state = std::make_shared<detail::StreamAdapterState<Sequence>>(std::move(sequence));
  return core::AsyncStream<Element>::unfolding(
      [state = std::move(state)] { return detail::pullSwallowingErrors<Element>(state); });
}

// As makeAsyncStream, but the source's error reaches the consumer and ends the stream.
template <class Element, SequenceOf<Element> Sequence>
core::AsyncThrowingStream<Element> makeAsyncThrowingStream(Sequence sequence) {
  auto state = std::make_shared<detail::StreamAdapterState<Sequence>>(std::move(sequence));
  return core::AsyncThrowingStream<Element>::unfolding(
      [state = std::move(state)] { return detail::pull<Element>(state); });
}

template <core::AsyncSequence Sequence>
auto eraseToStream(Sequence sequence) {
  return makeAsyncStream<core::AsyncElementOf<Sequence>>(std::move(sequence));
}

template <core::AsyncSequence Sequence>
auto eraseToThrowingStream(Sequence sequence) {
  return makeAsyncThrowingStream<core::AsyncElementOf<Sequence>>(std::move(sequence));
}

}  // namespace pelk::concurrency_extras
