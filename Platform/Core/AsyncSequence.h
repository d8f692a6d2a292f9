#pragma once

#include <optional>
#include <type_traits>
#include <utility>

#include "Platform/Core/Asio.h"

namespace pelk::core {

// An asynchronous sequence hands out iterators whose next() yields an element, or nothing once
// the sequence has ended (and may throw for sequences that can fail).
template <class S>
concept AsyncSequence = requires(S& sequence) {
  sequence.makeAsyncIterator();
  sequence.makeAsyncIterator().next();
};

template <AsyncSequence S>
using AsyncIteratorOf = decltype(std::declval<S&>().makeAsyncIterator());

template <AsyncSequence S>
using AsyncElementOf = typename decltype(std::declval<AsyncIteratorOf<S>&>().next())::value_type::value_type;

}  // namespace pelk::core
