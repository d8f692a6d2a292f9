#pragma once

#include <string>
#include <vector>

namespace pelk::test {

// The standard output of a program (found on PATH) run to its end with `argv`, or "" when it
// could not run. Its standard error goes nowhere.
//
// Thread-safety: any thread; blocks until the program ends.
std::string outputOf(const std::vector<std::string>& argv);

}  // namespace pelk::test
