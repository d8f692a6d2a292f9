#include "Tests/Support/MainLoopWait.h"

#include <glib.h>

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
  while (!done() && !expired) g_main_context_iteration(g_main_context_default(), TRUE);
  g_source_destroy(timer);
  g_source_unref(timer);
  return done();
}

}  // namespace pelk::test
