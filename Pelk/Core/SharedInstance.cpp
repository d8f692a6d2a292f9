/*
 * Reports a shared-instance slot's misuse and stops the process.
 */
#include "Pelk/Core/SharedInstance.h"

#include <cstdio>
#include <cstdlib>

namespace pelk::detail {

void sharedInstanceFailure(std::string_view typeName, std::string_view problem) {
  // %.*s takes an int length because a string_view need not be null-terminated.
  std::fprintf(stderr, "Fatal error: %.*s: %.*s\n", static_cast<int>(typeName.size()), typeName.data(),
               static_cast<int>(problem.size()), problem.data());
  std::abort();
}

}  // namespace pelk::detail
