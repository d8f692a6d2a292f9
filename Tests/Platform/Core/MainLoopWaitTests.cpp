#include <glib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Tests/Support/MainLoopWait.h"

namespace {

using ::testing::UnorderedElementsAre;

struct Queued {
  std::vector<std::string>* ran;
  std::string name;
};

void queue(int priority, std::vector<std::string>& ran, std::string name, GSourceFunc run) {
  g_idle_add_full(priority, run, new Queued{&ran, std::move(name)}, [](gpointer data) { delete static_cast<Queued*>(data); });
}

gboolean record(gpointer data) {
  auto* queued = static_cast<Queued*>(data);
  queued->ran->push_back(queued->name);
  return G_SOURCE_REMOVE;
}

// Screen tests settle the loop to see queued updates applied and laid out: what was queued before,
// down to low priority, and what that queues in turn at a higher priority, has run by the return.
TEST(SettleMainLoop, RunsWhatIsQueuedDownToLowPriorityAndWhatThatQueues) {
  std::vector<std::string> ran;
  queue(G_PRIORITY_LOW, ran, "low", record);
  queue(G_PRIORITY_DEFAULT_IDLE, ran, "idle", [](gpointer data) -> gboolean {
    auto* queued = static_cast<Queued*>(data);
    queued->ran->push_back(queued->name);
    queue(G_PRIORITY_DEFAULT, *queued->ran, "follow-up", record);
    return G_SOURCE_REMOVE;
  });
  pelk::test::settleMainLoop();
  EXPECT_THAT(ran, UnorderedElementsAre("low", "idle", "follow-up"));
}

}  // namespace
