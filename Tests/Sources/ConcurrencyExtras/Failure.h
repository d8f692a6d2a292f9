#pragma once

#include <stdexcept>

namespace pelk::test {

// The error this folder's tests throw from the work they hand to the types under test.
struct Failure : std::runtime_error {
  explicit Failure(const char* what = "failure") : std::runtime_error(what) {}
};

}  // namespace pelk::test
