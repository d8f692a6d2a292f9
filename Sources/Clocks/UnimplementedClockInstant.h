/*
 * Gives an UnimplementedClock its own instant type by wrapping the instant of the AnyClock it
 * forwards to. Advancing, measuring, comparing and hashing all pass straight through to the
 * wrapped instant.
 */
#pragma once

#include <compare>
#include <cstddef>
#include <functional>

#include "Sources/Clocks/AnyClock.h"

namespace pelk::clocks {

// The instant of an UnimplementedClock: the wrapped clock's instant.
template <DurationProtocol D>
struct UnimplementedClockInstant {
  typename AnyClock<D>::Instant rawValue;

  UnimplementedClockInstant advanced(D by) const { return UnimplementedClockInstant{rawValue.advanced(by)}; }
  D duration(const UnimplementedClockInstant& other) const { return rawValue.duration(other.rawValue); }

  friend bool operator==(const UnimplementedClockInstant&, const UnimplementedClockInstant&) = default;
  // Ordering and the defaulted equality both look only at rawValue, so they always agree.
  friend std::weak_ordering operator<=>(const UnimplementedClockInstant& a, const UnimplementedClockInstant& b) {
    return a.rawValue <=> b.rawValue;
  }
};

}  // namespace pelk::clocks

template <class D>
struct std::hash<pelk::clocks::UnimplementedClockInstant<D>> {
  std::size_t operator()(const pelk::clocks::UnimplementedClockInstant<D>& instant) const noexcept {
    // Hashes exactly as the raw instant does, so wrappers that are equal hash alike.
    return std::hash<typename pelk::clocks::AnyClock<D>::Instant>{}(instant.rawValue);
  }
};
