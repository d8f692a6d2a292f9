/*
 * Tests CallbackManager, the registry of broadcast, postgres-change, presence and system
 * listeners. It covers ids drawn from one counter, the routing of each trigger to the listeners
 * that match, reset, and listeners that change the registry or are removed from another thread
 * mid-trigger. Calls records, under a mutex, the names of the listeners reached; taken() drains
 * it, so each check sees only one trigger's calls. Postgres listeners are reached through the
 * server-confirmed bindings stored by setServerChanges, selected by the ids a change carries.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "Sources/Realtime/CallbackManager.h"
#include "Tests/Sources/Realtime/DispatchFixture.h"

namespace pelk::realtime {
namespace {

using test::changeFrame;
using test::frame;

// Any decoded action will do: routing depends on the ids passed to the trigger, not on the
// action's content.
AnyAction change(std::string_view type = "INSERT") { return decodePostgresChange(changeFrame(type, "[]")).action; }

// Schema "public" and no filter; listeners' own configs use id 0, while the server-confirmed
// bindings carry the ids changes refer to.
PostgresJoinConfig binding(std::optional<PostgresChangeEvent> event, std::string table, std::int64_t id = 0) {
  return PostgresJoinConfig{event, "public", std::move(table), std::nullopt, id};
}

// Who was called, in order, by name.
struct Calls {
  // Listeners may run on a trigger thread while the test thread reads, so both sides lock.
  std::mutex mutex;
  std::vector<std::string> names;

  void add(std::string name) {
    std::lock_guard lock(mutex);
    names.push_back(std::move(name));
  }
  std::vector<std::string> taken() {
    std::lock_guard lock(mutex);
    // Exchanging with an empty list drains it, so the next check starts from nothing.
    return std::exchange(names, {});
  }
};

TEST(CallbackManager, IdsAreOneSequenceForAllKindsAndNeverReused) {
  CallbackManager registry;
  Calls calls;
  // Ids start at 1, and every kind of listener draws from the same sequence.
  EXPECT_EQ(registry.addBroadcastCallback("*", [&](const helpers::JSONObject&) { calls.add("broadcast"); }), 1);
  EXPECT_EQ(registry.addPostgresCallback(binding(PostgresChangeEvent::all, "t"), [&](const AnyAction&) {}), 2);
  EXPECT_EQ(registry.addPresenceCallback([&](const PresenceAction&) { calls.add("presence"); }), 3);
  registry.removeCallback(2);
  // Removing id 2 did not free it for reuse: the next id is 4.
  EXPECT_EQ(registry.addSystemCallback([&](const RealtimeMessageV2&) { calls.add("system"); }), 4);

  // An id nobody holds removes nothing.
  registry.removeCallback(99);
  // One system frame serves both as the presence diff's raw message and as the system message.
  const auto message = frame(R"({"topic":"realtime:room","event":"system","payload":{}})");
  registry.triggerBroadcast("e", {});
  registry.triggerPresenceDiffs({}, {}, message);
  registry.triggerSystem(message);
  // Each trigger reached only its own kind of listener, in trigger order.
  EXPECT_EQ(calls.taken(), (std::vector<std::string>{"broadcast", "presence", "system"}));
  EXPECT_TRUE(registry.hasPresenceCallbacks());
  registry.removeCallback(3);
  EXPECT_FALSE(registry.hasPresenceCallbacks());
}

TEST(CallbackManager, PostgresChangesReachOnlyListenersWhoseBindingTheServerConfirmedForTheIds) {
  CallbackManager registry;
  Calls calls;
  // The server confirms id 11 as INSERT on public.t and id 12 as "*" on public.u.
  registry.setServerChanges({binding(PostgresChangeEvent::insert, "t", 11), binding(PostgresChangeEvent::all, "u", 12)});
  // A listener is reached when a confirmed binding matches its event, schema, table and filter.
  // The filtered listener and the one on schema "private" match neither binding, and "* t" is not
  // served by the INSERT binding.
  const std::vector<std::pair<std::string, PostgresJoinConfig>> listeners{
      {"INSERT t", binding(PostgresChangeEvent::insert, "t")},
      {"UPDATE u", binding(PostgresChangeEvent::update, "u")},
      {"* u", binding(PostgresChangeEvent::all, "u")},
      {"* t", binding(PostgresChangeEvent::all, "t")},
      {"INSERT t filtered", PostgresJoinConfig{PostgresChangeEvent::insert, "public", "t", "id=eq.1", 0}},
      {"INSERT t other schema", PostgresJoinConfig{PostgresChangeEvent::insert, "private", "t", std::nullopt, 0}},
  };
  for (const auto& [name, filter] : listeners) {
    // The init-capture copies the name, so each listener keeps its own.
    registry.addPostgresCallback(filter, [&calls, name = name](const AnyAction&) { calls.add(name); });
  }
  // Calls follow registration order, not id order: {12, 11} and {11, 12} give the same list. An
  // empty id list or an unknown id reaches no one.
  const struct {
    std::vector<std::int64_t> ids;
    std::vector<std::string> called;
  } cases[] = {
      {{12}, {"UPDATE u", "* u"}},
      // "*" asked for is served only by a "*" binding: the server's INSERT binding does not.
      {{11}, {"INSERT t"}},
      {{11, 12}, {"INSERT t", "UPDATE u", "* u"}},
      {{12, 11}, {"INSERT t", "UPDATE u", "* u"}},
      {{}, {}},
      {{5}, {}},
  };
  for (const auto& c : cases) {
    registry.triggerPostgresChanges(c.ids, change());
    EXPECT_EQ(calls.taken(), c.called) << ::testing::PrintToString(c.ids);
  }
  // Triggering leaves the two stored server bindings in place.
  EXPECT_EQ(registry.serverChanges().size(), 2u);
}

TEST(CallbackManager, BroadcastEventsMatchWithoutRegardToCaseAndStarTakesEvery) {
  CallbackManager registry;
  Calls calls;
  for (const std::string event : {"Cursor", "*", "typing"}) {
    registry.addBroadcastCallback(event, [&calls, event](const helpers::JSONObject& json) {
      calls.add(event + ":" + json.at("n").stringValue().value_or(""));
    });
  }
  // "cursor" and "CURSOR" both reach the listener registered as "Cursor"; "*" receives every
  // event, the empty one included. Calls follow registration order: Cursor, then "*", then typing.
  const struct {
    std::string event;
    std::vector<std::string> called;
  } cases[] = {
      {"cursor", {"Cursor:x", "*:x"}},
      {"CURSOR", {"Cursor:x", "*:x"}},
      {"typing", {"*:x", "typing:x"}},
      {"other", {"*:x"}},
      {"", {"*:x"}},
  };
  for (const auto& c : cases) {
    registry.triggerBroadcast(c.event, helpers::JSONObject{{"n", "x"}});
    EXPECT_EQ(calls.taken(), c.called) << c.event;
  }
}

TEST(CallbackManager, PresenceListenersHearJoinsLeavesAndTheMessage) {
  CallbackManager registry;
  std::vector<std::string> seen;
  for (const std::string name : {"a", "b"}) {
    registry.addPresenceCallback([&seen, name](const PresenceAction& action) {
      seen.push_back(name + ":" + std::to_string(action.joins().size()) + "/" + std::to_string(action.leaves().size()) +
                     ":" + action.rawMessage().event);
    });
  }
  PresenceMap joins{{"k", PresenceV2{"r", {}}}};
  registry.triggerPresenceDiffs(joins, {}, frame(R"({"topic":"realtime:room","event":"presence_diff","payload":{}})"));
  // One join, no leaves and the raw message's event reach both listeners, in registration order.
  EXPECT_EQ(seen, (std::vector<std::string>{"a:1/0:presence_diff", "b:1/0:presence_diff"}));
}

TEST(CallbackManager, ListenersMayChangeTheRegistryWhileBeingCalled) {
  CallbackManager registry;
  Calls calls;
  std::int64_t later = 0;
  std::int64_t self = 0;
  // The lambda captures self by reference, so it sees its own id once the assignment completes,
  // before any trigger.
  self = registry.addBroadcastCallback("*", [&](const helpers::JSONObject&) {
    calls.add("first");
    registry.addBroadcastCallback("*", [&](const helpers::JSONObject&) { calls.add("added"); });
    registry.removeCallback(later);
    registry.removeCallback(self);
  });
  // Registered after first, so later would run second in the first trigger, but first removes it
  // before its turn.
  later = registry.addBroadcastCallback("*", [&](const helpers::JSONObject&) { calls.add("later"); });

  // The one added counts from the next trigger; the ones removed are not called again, not even
  // by the trigger that removed them.
  registry.triggerBroadcast("e", {});
  EXPECT_EQ(calls.taken(), (std::vector<std::string>{"first"}));
  registry.triggerBroadcast("e", {});
  // First removed itself and later was removed, so the second trigger reaches only the listener
  // added during the first.
  EXPECT_EQ(calls.taken(), (std::vector<std::string>{"added"}));
}

TEST(CallbackManager, ResetStartsOverWithNothing) {
  CallbackManager registry;
  Calls calls;
  registry.setServerChanges({binding(PostgresChangeEvent::all, "t", 1)});
  registry.addPostgresCallback(binding(PostgresChangeEvent::all, "t"), [&](const AnyAction&) { calls.add("old"); });
  registry.addBroadcastCallback("*", [&](const helpers::JSONObject&) { calls.add("old"); });
  // Reset clears the server bindings, every listener and the id counter.
  registry.reset();

  EXPECT_TRUE(registry.serverChanges().empty());
  registry.triggerPostgresChanges({1}, change());
  registry.triggerBroadcast("e", {});
  EXPECT_TRUE(calls.taken().empty());
  // The counter starting over gives id 1 again.
  EXPECT_EQ(registry.addSystemCallback([](const RealtimeMessageV2&) {}), 1);
}

// Thread B triggers; its first listener holds it until the main thread has removed the second.
// The trigger took its list before the removal, yet the removed listener must not run.
TEST(CallbackManager, RemovalStopsATriggerAlreadyUnderWayOnAnotherThread) {
  CallbackManager registry;
  std::promise<void> inside;
  std::promise<void> go;
  auto goSignal = go.get_future().share();
  registry.addBroadcastCallback("*", [&, goSignal](const helpers::JSONObject&) {
    inside.set_value();
    goSignal.wait();
  });
  std::atomic<int> removedCalls{0};
  const auto removed = registry.addBroadcastCallback("*", [&](const helpers::JSONObject&) { ++removedCalls; });

  // Thread B blocks inside the first listener until go is set.
  std::thread trigger([&] { registry.triggerBroadcast("e", {}); });
  inside.get_future().wait();
  // The removal happens while B is held between the first and second listeners.
  registry.removeCallback(removed);
  go.set_value();
  trigger.join();
  // Zero calls: the trigger checks removal before each call rather than trusting the list it took.
  EXPECT_EQ(removedCalls.load(), 0);
}

// Thread B is inside the listener when thread C removes it: C's removal returns only once the
// call has ended, so whoever cancelled can release what the listener uses.
TEST(CallbackManager, RemovalWaitsForACallUnderWayOnAnotherThread) {
  CallbackManager registry;
  std::promise<void> inside;
  std::promise<void> removing;
  auto removingSignal = removing.get_future().share();
  std::atomic<bool> callEnded{false};
  const auto id = registry.addBroadcastCallback("*", [&, removingSignal](const helpers::JSONObject&) {
    inside.set_value();
    removingSignal.wait();
    callEnded = true;
  });

  std::thread trigger([&] { registry.triggerBroadcast("e", {}); });
  inside.get_future().wait();
  bool endedBeforeRemovalReturned = false;
  // The remover releases the listener and then removes it, so the call may end before or during
  // removeCallback; either way it must have ended by the time removeCallback returns.
  std::thread remover([&] {
    removing.set_value();
    registry.removeCallback(id);
    // Read only after removeCallback has returned, so true shows the removal waited for the call.
    endedBeforeRemovalReturned = callEnded.load();
  });
  remover.join();
  trigger.join();
  EXPECT_TRUE(endedBeforeRemovalReturned);
}

}  // namespace
}  // namespace pelk::realtime
