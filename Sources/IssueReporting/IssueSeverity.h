#pragma once

#include <cstdint>

namespace pelk::issue_reporting {

// How bad a reported misuse is. Only a test framework's record entry tells the two apart.
enum class IssueSeverity : std::uint8_t {
  warning = 0,
  error = 1,
};

}  // namespace pelk::issue_reporting
