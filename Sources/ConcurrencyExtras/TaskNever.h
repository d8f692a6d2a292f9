#pragma once

#include <optional>
#include <type_traits>
#include <variant>

#include "Platform/Core/Asio.h"
#include "Platform/Core/AsyncStream.h"
#include "Platform/Core/CancellationError.h"
#include "Sources/ConcurrencyExtras/ReadyMadeStreams.h"

namespace pelk::concurrency_extras {

// Waits until the current task is cancelled, then throws CancellationError. The form with a
// value type would return an element of the never-producing stream it waits on; none can come.
template <class T = void>
core::awaitable<T> taskNever() {
  using Element = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
  auto stream = never<core::AsyncStream<Element>>();
  auto iterator = stream.makeAsyncIterator();
  std::optional<Element> element = co_await iterator.next();
  if (!element) throw core::CancellationError();
  if constexpr (!std::is_void_v<T>) co_return std::move(*element);
}

}  // namespace pelk::concurrency_extras
