#pragma once

#include <type_traits>
#include <utility>

#include "Sources/Helpers/AnyJSON.h"
#include "Sources/Helpers/LibraryLoggerTaskLocal.h"

namespace pelk::helpers {

// Runs `operation` (synchronous, or returning an awaitable) with the task's logger context set to
// the current one with `context` merged over it (`context` wins on a key both hold); the context
// reverts when the operation ends, also by a throw. Returns the operation's result (for an
// asynchronous operation: an awaitable of it, to be awaited in the same task).
template <class F>
decltype(auto) withLoggerContext(JSONObject context, F&& operation) {
  JSONObject merged = LibraryLoggerTaskLocal::context().get();
  for (auto& [key, value] : context) merged.insert_or_assign(key, std::move(value));
  std::decay_t<F> owned(std::forward<F>(operation));
  return LibraryLoggerTaskLocal::context().withValue(std::move(merged), std::move(owned));
}

}  // namespace pelk::helpers
