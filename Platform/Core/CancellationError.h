#pragma once

#include <exception>

namespace pelk::core {

// Thrown by a cancelled task's sleeps, stream waits and explicit checks.
class CancellationError : public std::exception {
 public:
  const char* what() const noexcept override { return "The operation was cancelled."; }
};

}  // namespace pelk::core
