#pragma once

#include <optional>

#include "Platform/Core/Result.h"

namespace pelk::helpers {

// The success value of `result`, or nothing when it is a failure.
template <class T, class E>
auto successValue(const core::Result<T, E>& result) -> std::optional<std::decay_t<decltype(result.value())>> {
  if (!result.isSuccess()) return std::nullopt;
  return result.value();
}

// The failure of `result`, or nothing when it is a success.
template <class T, class E>
std::optional<E> failureError(const core::Result<T, E>& result) {
  if (result.isSuccess()) return std::nullopt;
  return result.error();
}

}  // namespace pelk::helpers
