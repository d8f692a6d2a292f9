#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "Pelk/Workspace/BridgeWebView.h"
#include "Tests/Support/MainLoopWait.h"

namespace pelk::test {

// Runs `script` through the bridge's view (its origin guard included) and iterates GLib's default
// main context until the completion comes: what it reported, std::nullopt when the script ran.
// No completion within a minute fails the test, and the answer is then "no completion". The
// completion may come after that: it holds its slot itself.
//
// Thread-safety: main thread only, not from inside a main-executor job.
inline std::optional<std::string> evaluateThrough(BridgeWebView& view, const std::string& script) {
  auto outcome = std::make_shared<std::optional<std::optional<std::string>>>();
  view.evaluateScript(script, [outcome](std::optional<std::string> error) { *outcome = std::move(error); });
  EXPECT_TRUE(iterateMainUntil([&] { return outcome->has_value(); })) << "no completion";
  return outcome->value_or("no completion");
}

}  // namespace pelk::test
