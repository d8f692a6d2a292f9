/*
 * Holds the one task-local slot for the whole process, made on first call and never freed, so
 * lookups made late in shutdown still reach it.
 */
#include "Sources/TestOverlay/XCTFailContext.h"

namespace pelk::test_overlay {

const core::TaskLocal<std::optional<XCTFailContext>>& XCTFailContext::local() {
  static const auto* slot = new core::TaskLocal<std::optional<XCTFailContext>>();  // never destroyed
  return *slot;
}

}  // namespace pelk::test_overlay
