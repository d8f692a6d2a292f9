#pragma once

#include <exception>

#include "Platform/Core/AsyncStream.h"

namespace pelk::concurrency_extras {

namespace detail {
template <class Stream>
struct StreamKind;

template <class T, bool Throws>
struct StreamKind<core::BasicAsyncStream<T, Throws>> {
  static constexpr bool throws = Throws;
};

template <class S>
concept StreamType = requires {
  StreamKind<S>::throws;
};

template <class S>
concept ThrowingStreamType = StreamType<S> && StreamKind<S>::throws;
}  // namespace detail

// A stream (AsyncStream<T> or AsyncThrowingStream<T>) that never produces an element; it ends
// only when its consuming task is cancelled.
template <detail::StreamType Stream>
Stream never() {
  return Stream(core::BufferingPolicy::unbounded(), [](const typename Stream::Continuation&) {});
}

// A stream that has already ended: the first pull finds the end.
template <detail::StreamType Stream>
Stream finished() {
  return Stream(core::BufferingPolicy::unbounded(),
                [](const typename Stream::Continuation& continuation) { continuation.finish(); });
}

// A throwing stream that has already ended, with `error` when one is given: the first pull throws
// it, or finds the end.
template <detail::ThrowingStreamType Stream>
Stream finished(std::exception_ptr error) {
  return Stream(core::BufferingPolicy::unbounded(),
                [&error](const typename Stream::Continuation& continuation) { continuation.finish(std::move(error)); });
}

}  // namespace pelk::concurrency_extras
