#pragma once

#include <cstdio>
#include <cstdlib>

namespace pelk::http_types {

// A broken precondition of a value type: no caller in the program commits one, so carrying on
// would only hide the fault. Prints the reason and stops the process.
[[noreturn]] inline void fatalError(const char* message) {
  std::fprintf(stderr, "Fatal error: %s\n", message);
  std::fflush(stderr);
  std::abort();
}

}  // namespace pelk::http_types
