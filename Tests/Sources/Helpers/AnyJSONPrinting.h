/*
 * PrintTo overloads in the types' own namespace, found by argument-dependent lookup, print the
 * description or the ISO 8601 form.
 */
#pragma once

#include <ostream>

#include "Sources/Helpers/AnyJSON.h"
#include "Sources/Helpers/Date.h"

namespace pelk::helpers {

// Readable GoogleTest failure messages.
inline void PrintTo(const AnyJSON& value, std::ostream* out) { *out << value.description(); }
inline void PrintTo(const Date& date, std::ostream* out) { *out << date.iso8601String(); }

}  // namespace pelk::helpers
