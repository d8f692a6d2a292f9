#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "Platform/Core/TaskLocal.h"

namespace pelk::test_overlay {

// The file and line that XCTFail reports instead of its caller's: a helper that fails on behalf
// of its caller binds the caller's location around its checks.
//
//   XCTFailContext::local().withValue(XCTFailContext{file, line}, [&] { ... XCTFail("..."); });
//
// `file` is static text (a literal or __FILE__): it is never copied or freed.
//
// Thread-safety: a value; the binding is seen by the task that made it and the tasks it starts.
struct XCTFailContext {
  std::string_view file;
  std::uint64_t line = 0;

  // The context bound around this task, or none.
  static std::optional<XCTFailContext> current() { return local().get(); }
  // The task-local slot; made on first use and kept for the life of the process.
  static const core::TaskLocal<std::optional<XCTFailContext>>& local();
};

}  // namespace pelk::test_overlay
