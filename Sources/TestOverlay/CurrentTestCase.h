#pragma once

#include <any>

namespace pelk::test_overlay {

// The test case the test framework is running, as the framework's own object; empty when there
// is none to be found.
//
// Thread-safety: any thread.
std::any currentTestCase();

}  // namespace pelk::test_overlay
