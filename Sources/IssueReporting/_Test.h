#pragma once

#include <any>
#include <vector>

#include "Sources/ConcurrencyExtras/AnyHashableSendable.h"

namespace pelk::issue_reporting {

// The test that the test-support library says is running: its identity and its traits.
struct _Test {
  concurrency_extras::AnyHashableSendable id;
  std::vector<std::any> traits;
};

}  // namespace pelk::issue_reporting
