#pragma once

#include <compare>
#include <cstdint>

namespace pelk::clocks {

// A random 128-bit identifier, fresh for each sleep on a TestClock, by which the sleep finds its
// own entry again when it is cancelled.
struct SuspensionID {
  std::uint64_t high = 0;
  std::uint64_t low = 0;

  // Thread-safe: each thread draws from its own generator, seeded from the system's entropy.
  static SuspensionID random();

  friend bool operator==(const SuspensionID&, const SuspensionID&) = default;
};

}  // namespace pelk::clocks
