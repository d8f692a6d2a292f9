#pragma once

#include <chrono>
#include <cmath>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <stdexcept>

namespace pelk::clocks {

// What the clocks need of a duration type beyond its operators: a ratio of two durations as a
// floating-point number (std::chrono's own division truncates to an integer), a hash (std::hash
// has none for std::chrono durations) and a conversion from seconds. Specialise it for other
// duration types.
template <class D>
struct DurationTraits;

template <class Rep, class Period>
struct DurationTraits<std::chrono::duration<Rep, Period>> {
  using D = std::chrono::duration<Rep, Period>;

  static double ratio(D numerator, D denominator) {
    return static_cast<double>(numerator.count()) / static_cast<double>(denominator.count());
  }

  static std::size_t hash(D value) noexcept { return std::hash<Rep>{}(value.count()); }

  // Rounded to the nearest tick. A count that is not finite or does not fit the representation
  // would give an arbitrary duration, so it is refused.
  static D fromSeconds(double seconds) {
    const double ticks = std::round(seconds * static_cast<double>(Period::den) / static_cast<double>(Period::num));
    // The upper bound is 2^63 for a 64-bit count: a double cannot hold its maximum exactly.
    constexpr double upper = -static_cast<double>(std::numeric_limits<Rep>::min());
    if (!std::isfinite(ticks) || ticks < static_cast<double>(std::numeric_limits<Rep>::min()) || ticks >= upper) {
      throw std::invalid_argument("a duration of seconds out of range");
    }
    return D(static_cast<Rep>(ticks));
  }
};

// A duration type the clocks can work with: zero, addition, subtraction, ordering, equality,
// multiplication by a signed 64-bit count, and the traits above.
template <class D>
concept DurationProtocol = std::regular<D> && std::totally_ordered<D> &&
                           requires(D a, D b, std::int64_t count, double seconds) {
                             { D::zero() } -> std::convertible_to<D>;
                             { a + b } -> std::convertible_to<D>;
                             { a - b } -> std::convertible_to<D>;
                             { a * count } -> std::convertible_to<D>;
                             { DurationTraits<D>::ratio(a, b) } -> std::same_as<double>;
                             { DurationTraits<D>::hash(a) } -> std::same_as<std::size_t>;
                           };

}  // namespace pelk::clocks
