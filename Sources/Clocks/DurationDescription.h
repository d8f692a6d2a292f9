#pragma once

#include <string>

#include "Platform/Core/Duration.h"

namespace pelk::clocks {

// A duration as people read it in messages: its seconds in decimal, exact to the nanosecond,
// with the fraction's trailing zeros dropped but at least one fractional digit kept, then
// " seconds": "1.0 seconds", "0.1 seconds", "-2.5 seconds", "0.000000001 seconds". Fixed
// notation throughout, so no value turns into an exponent.
std::string durationDescription(core::Duration duration);

}  // namespace pelk::clocks
