#pragma once

#include <exception>

namespace pelk::clocks {

// Thrown by TestClock::checkSuspension while sleeps are still waiting. It carries nothing.
class SuspensionError : public std::exception {
 public:
  const char* what() const noexcept override { return "SuspensionError"; }
};

}  // namespace pelk::clocks
