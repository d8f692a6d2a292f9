#pragma once

#include <cstddef>
#include <exception>
#include <functional>

namespace pelk::helpers {

// What withTimeout throws when its interval passes before the operation ends. Carries nothing:
// every instance equals every other.
class TimeoutError : public std::exception {
 public:
  const char* what() const noexcept override { return "TimeoutError"; }
  friend bool operator==(const TimeoutError&, const TimeoutError&) noexcept { return true; }
};

}  // namespace pelk::helpers

template <>
struct std::hash<pelk::helpers::TimeoutError> {
  std::size_t operator()(const pelk::helpers::TimeoutError&) const noexcept { return 0; }
};
