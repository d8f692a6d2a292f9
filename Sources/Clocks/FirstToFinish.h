#pragma once

#include <array>
#include <cstddef>
#include <exception>
#include <tuple>

#include "Platform/Core/Asio.h"
#include "Platform/Core/UniqueFunction.h"

namespace pelk::clocks {

// How a race of two child tasks went: the order in which they finished (the first is at index 0)
// and what each threw (null for one that returned).
using FirstToFinishResult = std::tuple<std::array<std::size_t, 2>, std::exception_ptr, std::exception_ptr>;

// Runs `a` and `b` as child tasks of the awaiting task on the global executor and waits for the
// first of them to finish, however it finishes; the other is then cancelled and waited for. A race
// of Asio's `a || b` would wait for the first success instead, which is not what a give-up timer
// racing a worker needs. Cancelling the awaiting task cancels both. Not a coroutine: the returned
// awaitable owns both operations until it is awaited.
core::awaitable<FirstToFinishResult> firstToFinish(core::UniqueFunction<core::awaitable<void>()> a,
                                                   core::UniqueFunction<core::awaitable<void>()> b);

}  // namespace pelk::clocks
