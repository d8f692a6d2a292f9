#pragma once

#include <concepts>
#include <cstddef>
#include <functional>

namespace pelk::clocks {

// A point in time of one clock: moved by a duration, measured against another instant of the
// same clock, ordered, compared and hashed.
template <class I, class D>
concept InstantProtocol = std::regular<I> && std::totally_ordered<I> && requires(const I a, const I b, D by) {
  { a.advanced(by) } -> std::same_as<I>;
  { a.duration(b) } -> std::same_as<D>;
  { std::hash<I>{}(a) } -> std::convertible_to<std::size_t>;
};

}  // namespace pelk::clocks
