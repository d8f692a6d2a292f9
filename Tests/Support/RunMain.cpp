/*
 * Aborts with a stderr message when a waited-on task hangs, and drains the main executor by
 * queueing a marker job and iterating until it has run.
 */
#include "Tests/Support/RunMain.h"

#include <glib.h>

#include <cstdio>
#include <cstdlib>

namespace pelk::test {

namespace detail {

void abortHungTask(const char* waiter) {
  std::fprintf(stderr, "%s: the task did not finish within %lld s\n", waiter,
               static_cast<long long>(runMainGuard.count()));
  std::abort();
}

}  // namespace detail

void drainMain() {
  bool done = false;
  core::MainExecutor::enqueue([&] { done = true; });
  if (!iterateMainUntil([&] { return done; }, detail::runMainGuard)) detail::abortHungTask("drainMain");
  // Then dispatches whatever is ready without blocking, until nothing is pending.
  while (g_main_context_iteration(g_main_context_default(), FALSE)) {
  }
}

}  // namespace pelk::test
