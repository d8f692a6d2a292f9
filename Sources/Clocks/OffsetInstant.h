#pragma once

#include <compare>
#include <cstddef>
#include <functional>

#include "Sources/Clocks/DurationProtocol.h"

namespace pelk::clocks {

// The instant of a clock that counts from an origin of its own: one field, the distance from that
// origin. `ClockTag` keeps the instants of different clocks apart.
template <DurationProtocol D, class ClockTag>
struct OffsetInstant {
  D offset = D::zero();

  OffsetInstant advanced(D by) const { return OffsetInstant{offset + by}; }
  // From this instant to `other`.
  D duration(const OffsetInstant& other) const { return other.offset - offset; }

  friend bool operator==(const OffsetInstant&, const OffsetInstant&) = default;
  friend std::weak_ordering operator<=>(const OffsetInstant& a, const OffsetInstant& b) {
    if (a.offset < b.offset) return std::weak_ordering::less;
    if (b.offset < a.offset) return std::weak_ordering::greater;
    return std::weak_ordering::equivalent;
  }
};

}  // namespace pelk::clocks

template <class D, class ClockTag>
struct std::hash<pelk::clocks::OffsetInstant<D, ClockTag>> {
  std::size_t operator()(const pelk::clocks::OffsetInstant<D, ClockTag>& instant) const noexcept {
    return pelk::clocks::DurationTraits<D>::hash(instant.offset);
  }
};
