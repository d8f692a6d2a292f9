#include "Tests/Support/RunMain.h"

#include <glib.h>

#include <cstdio>
#include <cstdlib>

namespace pelk::test::detail {

void iterateMainUntil(const bool& done) {
  constexpr guint guardSeconds = 120;
  GSource* guard = g_timeout_source_new_seconds(guardSeconds);
  g_source_set_callback(
      guard,
      [](gpointer) -> gboolean {
        std::fprintf(stderr, "runMain: the task did not finish within %u s\n", guardSeconds);
        std::abort();
      },
      nullptr, nullptr);
  g_source_attach(guard, g_main_context_default());
  while (!done) g_main_context_iteration(g_main_context_default(), TRUE);
  g_source_destroy(guard);
  g_source_unref(guard);
}

}  // namespace pelk::test::detail

namespace pelk::test {

void drainMain() {
  bool done = false;
  core::MainExecutor::enqueue([&] { done = true; });
  detail::iterateMainUntil(done);
  while (g_main_context_iteration(g_main_context_default(), FALSE)) {
  }
}

}  // namespace pelk::test
