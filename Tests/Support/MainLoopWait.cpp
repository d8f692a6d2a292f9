#include "Tests/Support/MainLoopWait.h"

#include <glib.h>
#include <gtest/gtest.h>

namespace pelk::test {

bool iterateMainUntil(const std::function<bool()>& done, std::chrono::seconds guard) {
  bool expired = false;
  GSource* timer = g_timeout_source_new_seconds(static_cast<guint>(guard.count()));
  g_source_set_callback(
      timer,
      [](gpointer data) -> gboolean {
        *static_cast<bool*>(data) = true;
        return G_SOURCE_REMOVE;
      },
      &expired, nullptr);
  g_source_attach(timer, g_main_context_default());
  // `done` is asked once per wake, and its last answer is the one returned: a check that reads
  // another process, or keeps what it read, is not made again after it held.
  bool held = false;
  while (!(held = done()) && !expired) g_main_context_iteration(g_main_context_default(), TRUE);
  g_source_destroy(timer);
  g_source_unref(timer);
  return held;
}

bool pollMainUntil(const std::function<bool()>& done, std::chrono::milliseconds interval, std::chrono::seconds guard) {
  const guint wake = g_timeout_add(
      static_cast<guint>(interval.count()), [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  const bool held = iterateMainUntil(done, guard);
  g_source_remove(wake);
  return held;
}

void settleMainLoop() {
  bool done = false;
  const guint source = g_idle_add_full(
      G_PRIORITY_LOW,
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &done, nullptr);
  const bool settled = iterateMainUntil([&] { return done; });
  // On a hang the idle source is still queued with a pointer into this frame.
  if (!settled) g_source_remove(source);
  EXPECT_TRUE(settled) << "the main loop never settled";
}

}  // namespace pelk::test
