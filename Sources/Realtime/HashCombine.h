#pragma once

#include <cstddef>
#include <functional>
#include <optional>

namespace pelk::realtime {

// Folds one more hash into a running seed, order-sensitive, so records hash their fields in a
// fixed order.
inline void hashCombine(std::size_t& seed, std::size_t value) noexcept {
  seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

template <class T>
void hashInto(std::size_t& seed, const T& value) noexcept {
  hashCombine(seed, std::hash<T>{}(value));
}

// An optional hashes a presence mark before its value, so an absent value and a present one
// whose own hash happens to be the empty seed do not collide by construction.
template <class T>
void hashInto(std::size_t& seed, const std::optional<T>& value) noexcept {
  hashCombine(seed, value.has_value() ? 1 : 0);
  if (value) hashInto(seed, *value);
}

}  // namespace pelk::realtime
