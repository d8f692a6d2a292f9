#pragma once

#include <chrono>
#include <cmath>

namespace pelk::core {

// Time spans are nanoseconds throughout (±292 years).
using Duration = std::chrono::nanoseconds;

// A duration from a count of seconds with fraction, rounded to the nearest nanosecond.
inline Duration seconds(double value) {
  return Duration(static_cast<Duration::rep>(std::llround(value * 1e9)));
}

inline double toSeconds(Duration value) { return std::chrono::duration<double>(value).count(); }

}  // namespace pelk::core
