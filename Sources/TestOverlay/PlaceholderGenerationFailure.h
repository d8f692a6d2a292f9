#pragma once

#include <exception>

namespace pelk::test_overlay {

// Thrown by generatePlaceholder for a type of which no placeholder can be made.
struct PlaceholderGenerationFailure : std::exception {
  const char* what() const noexcept override { return "PlaceholderGenerationFailure"; }
};

}  // namespace pelk::test_overlay
