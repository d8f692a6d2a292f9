/*
 * Tests NotificationCenter delivery by name, either at once inside post or queued on an observer's
 * executor. It also checks that a queued delivery is dropped once its Observer handle is reset,
 * and that a handler can reset itself and post again without recursing. Published is checked to
 * fire willChange, while get() still returns the old value, and didChange with the new value on
 * every assignment.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/Core/NotificationCenter.h"
#include "Platform/Core/Published.h"
#include "Tests/Support/RunMain.h"

using namespace pelk::core;

TEST(NotificationCenter, DeliversByNameSynchronouslyOrOnTheObserversQueue) {
  NotificationCenter center;
  std::vector<std::string> heard;
  auto sync = center.addObserver("a", [&] { heard.push_back("sync a"); });
  auto queued = center.addObserver("a", mainExecutor(), [&] { heard.push_back("queued a"); });
  auto other = center.addObserver("b", [&] { heard.push_back("b"); });
  center.post("a");
  center.post("a");
  // Both posts have already run the synchronous observer, while the queued one is still waiting;
  // the observer of "b" is never called.
  EXPECT_EQ(heard, (std::vector<std::string>{"sync a", "sync a"}));
  pelk::test::drainMain();
  EXPECT_EQ(heard, (std::vector<std::string>{"sync a", "sync a", "queued a", "queued a"}));
}

TEST(NotificationCenter, ARemovedObserverHearsNothingEvenWhenAlreadyQueued) {
  NotificationCenter center;
  int calls = 0;
  auto queued = center.addObserver("a", mainExecutor(), [&] { ++calls; });
  center.post("a");
  // The handle is reset after post but before the queue is drained, so the delivery already queued
  // must be dropped.
  queued.reset();
  pelk::test::drainMain();
  EXPECT_EQ(calls, 0);
}

TEST(NotificationCenter, AHandlerMayRemoveItselfAndPostAgain) {
  NotificationCenter center;
  int calls = 0;
  NotificationCenter::Observer self;
  self = center.addObserver("a", [&] {
    ++calls;
    self.reset();
    center.post("a");  // no longer observed: must not recurse
  });
  center.post("a");
  EXPECT_EQ(calls, 1);
}

TEST(Published, TellsObserversBeforeAndAfterEachAssignment) {
  pelk::test::runMain([]() -> awaitable<void> {
    Published<int> field(1);
    std::vector<std::string> events;
    field.willChange().connect([&] { events.push_back("will " + std::to_string(field.get())); });
    field.didChange().connect([&](const int& v) { events.push_back("did " + std::to_string(v)); });
    field = 2;
    // Assigning the same value still fires both signals, so the events hold a second "will 2" /
    // "did 2" pair.
    field = 2;
    EXPECT_EQ(events, (std::vector<std::string>{"will 1", "did 2", "will 2", "did 2"}));
    co_return;
  });
}
