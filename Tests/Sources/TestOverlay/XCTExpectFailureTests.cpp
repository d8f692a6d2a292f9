#include <dlfcn.h>
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

#include "Sources/TestOverlay/XCTExpectFailure.h"

using namespace pelk::test_overlay;

namespace {

struct Refused : std::runtime_error {
  Refused() : std::runtime_error("refused") {}
};

// Leaves the loader with an error text pending, as a failed lookup elsewhere would. (The handle
// stays open: glibc clears the error text on any later successful loader call, dlclose included.)
void makeLoaderErrorPending() {
  static void* const program = ::dlopen(nullptr, RTLD_LAZY);
  ASSERT_EQ(::dlsym(program, "pelk_no_such_symbol"), nullptr);
}

bool loaderErrorPending() { return ::dlerror() != nullptr; }

}  // namespace

// Without the framework (never present here) the block runs once, its result comes back, and the
// lookup's error text is not left behind for a later lookup to pick up.
TEST(XCTExpectFailure, WithoutTheFrameworkRunsTheBlockOnceAndClearsTheLoaderError) {
  for (const std::optional<bool> enabled : {std::optional<bool>(), std::optional<bool>(true)}) {
    SCOPED_TRACE(enabled.has_value() ? "enabled" : "enabled absent");
    makeLoaderErrorPending();
    int runs = 0;
    const int result = XCTExpectFailure("known bug", enabled, false, [&] { return ++runs * 10; },
                                        [](const _XCTIssue&) { return true; });
    EXPECT_EQ(result, 10);
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(loaderErrorPending());

    makeLoaderErrorPending();
    XCTExpectFailure("known bug", enabled);
    EXPECT_FALSE(loaderErrorPending());
  }
}

// Disabled, nothing but the block runs: the loader is not touched, so an error text pending from
// elsewhere is still there.
TEST(XCTExpectFailure, DisabledRunsOnlyTheBlock) {
  makeLoaderErrorPending();
  int runs = 0;
  XCTExpectFailure(std::nullopt, false, std::nullopt, [&] { ++runs; });
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(loaderErrorPending());

  makeLoaderErrorPending();
  XCTExpectFailure("known bug", false);
  EXPECT_TRUE(loaderErrorPending());
}

TEST(XCTExpectFailure, PassesTheBlocksErrorOnUnchanged) {
  for (const std::optional<bool> enabled : {std::optional<bool>(), std::optional<bool>(false)}) {
    SCOPED_TRACE(enabled.has_value() ? "disabled" : "enabled absent");
    const auto thrown = std::make_exception_ptr(Refused());
    try {
      XCTExpectFailure(std::nullopt, enabled, std::nullopt, [&]() -> std::string { std::rethrow_exception(thrown); });
      ADD_FAILURE() << "no throw";
    } catch (const Refused&) {
      EXPECT_EQ(std::current_exception(), thrown);
    }
  }
}
