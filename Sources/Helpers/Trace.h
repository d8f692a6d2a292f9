#pragma once

#include <exception>
#include <memory>
#include <string>
#include <type_traits>

#include "Platform/Core/Asio.h"
#include "Sources/Helpers/LibraryLogger.h"
#include "Sources/Helpers/LogCallSite.h"

namespace pelk::helpers {

namespace detail {
// The text a failure is logged with.
std::string describeFailure(const std::exception_ptr& failure);
}  // namespace detail

// Runs the asynchronous `operation` (a function returning core::awaitable<T>) and returns its
// result or rethrows its failure. With a logger it logs at debug level, with the caller's
// location, "begin" before, and "end" after a success or "error: " and the error's text after a
// failure.
template <class F>
std::invoke_result_t<F&> trace(std::shared_ptr<const LibraryLogger> logger, F operation,
                               LogCallSite where = LogCallSite::current()) {
  using T = typename std::invoke_result_t<F&>::value_type;
  if (!logger) {
    auto pending = operation();
    co_return co_await std::move(pending);
  }
  logger->debug("begin", {}, where);
  std::exception_ptr failure;
  try {
    auto pending = operation();
    if constexpr (std::is_void_v<T>) {
      co_await std::move(pending);
      logger->debug("end", {}, where);
      co_return;
    } else {
      T result = co_await std::move(pending);
      logger->debug("end", {}, where);
      co_return result;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  logger->debug("error: " + detail::describeFailure(failure), {}, where);
  std::rethrow_exception(failure);
}

}  // namespace pelk::helpers
