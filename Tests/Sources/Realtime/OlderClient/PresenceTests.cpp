/*
 * Tests the presence merge rules and a presence bound to a channel. Table-driven cases turn JSON
 * text into states and diffs, run Presence::syncState, syncDiff, stateFrom and diffFrom, then
 * compare the callback lines a Recorder logs and the result written by textOf with normalised
 * expected JSON. A ScriptedChannel plays the channel: the test sets its join ref and delivers
 * messages to the listeners the presence registered on it. This lets the tests check that diffs
 * wait for the state of their own join, that a rejoin drops held diffs, and what happens once the
 * presence or the channel is gone.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Sources/Helpers/AnyJSON.h"
#include "Sources/Realtime/OlderClient/Defaults.h"
#include "Sources/Realtime/OlderClient/Presence.h"
#include "Sources/Realtime/OlderClient/PresenceChannel.h"

namespace pelk::realtime::older::test {
namespace {

using helpers::AnyJSON;
using helpers::JSONObject;
using Entry = Presence::Entry;
using State = Presence::State;

// Throws on text that is not a JSON object, so a broken fixture ends the test with an error
// instead of reading as an empty state.
JSONObject objectOf(std::string_view json) {
  auto value = Defaults::decode(json);
  if (!value || !value->objectIfPresent()) throw std::invalid_argument("not a JSON object: " + std::string(json));
  return *value->objectIfPresent();
}

// Fixtures passed here must be valid states; a rejected one throws for the same reason as
// objectOf.
State stateOf(std::string_view json) {
  auto state = Presence::stateFrom(objectOf(json));
  if (!state) throw std::invalid_argument("not a presence state: " + std::string(json));
  return *state;
}

// Same rule for diffs: the fixture must have the shape diffFrom accepts.
Presence::Diff diffOf(std::string_view json) {
  auto diff = Presence::diffFrom(objectOf(json));
  if (!diff) throw std::invalid_argument("not a presence diff: " + std::string(json));
  return *diff;
}

// Compact JSON with sorted keys, so a state compares as text with what a table writes.
std::string textOf(const State& state) {
  // Rebuilds a plain object from the state map so both sides of each comparison go through the
  // same Defaults encoder.
  JSONObject object;
  for (const auto& [key, entry] : state) object.emplace(key, AnyJSON(entry));
  return Defaults::encode(AnyJSON(std::move(object)));
}
// Decoding and re-encoding the expected text drops its spacing and key order, so it compares as
// text with textOf of a state.
std::string normalised(std::string_view json) { return Defaults::encode(AnyJSON(objectOf(json))); }

// "{a b}": the refs of an entry's metas, in order ("?" for a meta without a string ref).
std::string refsOf(const Entry& entry) {
  std::string text = "{";
  auto metas = entry.find("metas");
  // A missing or non-array metas field gives "{}", e.g. an entry holding only a name.
  if (metas != entry.end() && metas->second.arrayIfPresent()) {
    for (const auto& meta : *metas->second.arrayIfPresent()) {
      // Text holds only "{" before the first meta, so a space goes between refs: metas a, b give
      // "{a b}".
      if (text.size() > 1) text += ' ';
      const JSONObject* object = meta.objectIfPresent();
      // The default iterator is never compared or read, because the next line checks object before
      // ref.
      const auto ref = object ? object->find("phx_ref") : JSONObject::const_iterator();
      // A non-string ref such as 1 or null shows as "?".
      text += object && ref != object->end() && ref->second.stringIfPresent() ? *ref->second.stringIfPresent() : "?";
    }
  }
  return text + "}";
}

// The callbacks a merge makes, as lines.
struct Recorder {
  // Held by shared pointer so every callback handed out, and every copy of the Recorder, appends
  // to the same list.
  std::shared_ptr<std::vector<std::string>> calls = std::make_shared<std::vector<std::string>>();

  Presence::OnJoin onJoin() const {
    return [calls = calls](const std::string& key, const std::optional<Entry>& current, const Entry& joined) {
      // Writes lines such as "join u1: had {a b}, joined {c}", with "none" when the key had no
      // entry before.
      calls->push_back("join " + key + ": had " + (current ? refsOf(*current) : "none") + ", joined " + refsOf(joined));
    };
  }
  Presence::OnLeave onLeave() const {
    return [calls = calls](const std::string& key, const Entry& current, const Entry& left) {
      calls->push_back("leave " + key + ": left " + refsOf(left) + ", keeps " + refsOf(current));
    };
  }
  Presence::OnSync onSync() const {
    return [calls = calls] { calls->push_back("sync"); };
  }
  void attach(Presence& presence) const {
    presence.onJoin(onJoin());
    presence.onLeave(onLeave());
    presence.onSync(onSync());
  }
  // Returns the lines and empties the list, so each check sees only what happened since the last
  // call.
  std::vector<std::string> taken() const { return std::exchange(*calls, {}); }
};

// One table row: the current state, the incoming state or diff, the callback lines in order, and
// the expected merged state.
struct MergeCase {
  const char* name;
  const char* current;
  const char* incoming;
  std::vector<std::string> calls;
  const char* result;
};

TEST(PresenceSyncTest, SyncStateReportsWhatChangedAndMergesByRef) {
  // Traced case "a b becoming b c": c is in the incoming entry only, so it joins; a is in the
  // current entry only, so it leaves, and the leave sees the merged {b c}. The "same refs" case
  // keeps the current meta with n 1, because metas are matched by ref and a known ref is not
  // replaced.
  const MergeCase cases[] = {
      {"a key new to the state joins whole", R"({})",
       R"({"u1": {"metas": [{"phx_ref": "a", "n": 1}, {"phx_ref": "b"}]}})",
       {"join u1: had none, joined {a b}"},
       R"({"u1": {"metas": [{"phx_ref": "a", "n": 1}, {"phx_ref": "b"}]}})"},
      {"a key the new state lacks leaves whole", R"({"u1": {"metas": [{"phx_ref": "a"}]}, "u2": {"metas": [{"phx_ref": "b"}]}})",
       R"({"u2": {"metas": [{"phx_ref": "b"}]}})",
       {"leave u1: left {a}, keeps {}"},
       R"({"u2": {"metas": [{"phx_ref": "b"}]}})"},
      {"refs a b becoming b c: c joins behind a and b, then a leaves",
       R"({"u1": {"metas": [{"phx_ref": "a"}, {"phx_ref": "b"}]}})",
       R"({"u1": {"metas": [{"phx_ref": "b"}, {"phx_ref": "c"}]}})",
       {"join u1: had {a b}, joined {c}", "leave u1: left {a}, keeps {b c}"},
       R"({"u1": {"metas": [{"phx_ref": "b"}, {"phx_ref": "c"}]}})"},
      {"the same refs are no change, even with other meta data", R"({"u1": {"metas": [{"phx_ref": "a", "n": 1}]}})",
       R"({"u1": {"metas": [{"phx_ref": "a", "n": 2}]}})", {}, R"({"u1": {"metas": [{"phx_ref": "a", "n": 1}]}})"},
      {"the fields beside the metas come with the joined metas",
       R"({"u1": {"metas": [{"phx_ref": "a"}], "name": "old"}})",
       R"({"u1": {"metas": [{"phx_ref": "a"}, {"phx_ref": "c"}], "name": "new"}})",
       {"join u1: had {a}, joined {c}"},
       R"({"u1": {"metas": [{"phx_ref": "a"}, {"phx_ref": "c"}], "name": "new"}})"},
      {"every join comes before every leave, each in key order",
       R"({"u1": {"metas": [{"phx_ref": "a"}]}, "u3": {"metas": [{"phx_ref": "c"}]}})",
       R"({"u2": {"metas": [{"phx_ref": "b"}]}, "u4": {"metas": [{"phx_ref": "d"}]}})",
       {"join u2: had none, joined {b}", "join u4: had none, joined {d}", "leave u1: left {a}, keeps {}",
        "leave u3: left {c}, keeps {}"},
       R"({"u2": {"metas": [{"phx_ref": "b"}]}, "u4": {"metas": [{"phx_ref": "d"}]}})"},
      {"incoming entries without a metas list and metas without a string ref are skipped", R"({})",
       R"({"u1": {"name": "no metas"}, "u2": {"metas": [{"phx_ref": 1}, "x", {"phx_ref": null}, {"phx_ref": "b"}]},
           "u3": {"metas": "not a list"}})",
       {"join u2: had none, joined {b}"}, R"({"u2": {"metas": [{"phx_ref": "b"}]}})"},
      {"a current entry without metas counts as absent", R"({"u1": {"name": "no metas"}})",
       R"({"u1": {"metas": [{"phx_ref": "a"}]}})", {"join u1: had none, joined {a}"},
       R"({"u1": {"metas": [{"phx_ref": "a"}]}})"},
  };
  // Each row gets its own Recorder and trace label, so a failure names its case and no lines carry
  // over.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder recorder;
    // Only join and leave callbacks are passed, and no "sync" line is expected: the sync callback
    // belongs to the channel-bound presence, not to this merge.
    const auto result = Presence::syncState(stateOf(c.current), stateOf(c.incoming), recorder.onJoin(), recorder.onLeave());
    EXPECT_EQ(recorder.taken(), c.calls);
    EXPECT_EQ(textOf(result), normalised(c.result));
  }
}

TEST(PresenceSyncTest, SyncDiffAppliesJoinsThenLeaves) {
  // Unlike syncState, a diff's re-sent ref replaces the held meta (n becomes 2), and a leave of
  // refs the key lacks still calls onLeave while keeping the key whole.
  const MergeCase cases[] = {
      {"a joining key keeps its other metas in front; a re-sent ref takes the new meta",
       R"({"u1": {"metas": [{"phx_ref": "a"}, {"phx_ref": "b", "n": 1}]}})",
       R"({"joins": {"u1": {"metas": [{"phx_ref": "b", "n": 2}, {"phx_ref": "c"}]}}, "leaves": {}})",
       {"join u1: had {a b}, joined {b c}"},
       R"({"u1": {"metas": [{"phx_ref": "a"}, {"phx_ref": "b", "n": 2}, {"phx_ref": "c"}]}})"},
      {"a leave keeps the key's other metas", R"({"u1": {"metas": [{"phx_ref": "a"}, {"phx_ref": "b"}]}})",
       R"({"joins": {}, "leaves": {"u1": {"metas": [{"phx_ref": "a"}]}}})", {"leave u1: left {a}, keeps {b}"},
       R"({"u1": {"metas": [{"phx_ref": "b"}]}})"},
      {"the leave of a key's last meta removes the key", R"({"u1": {"metas": [{"phx_ref": "a"}]}})",
       R"({"joins": {}, "leaves": {"u1": {"metas": [{"phx_ref": "a"}]}}})", {"leave u1: left {a}, keeps {}"}, R"({})"},
      {"a leave for a key not in the state is ignored", R"({"u1": {"metas": [{"phx_ref": "a"}]}})",
       R"({"joins": {}, "leaves": {"u2": {"metas": [{"phx_ref": "b"}]}}})", {},
       R"({"u1": {"metas": [{"phx_ref": "a"}]}})"},
      {"a leave of refs the key does not hold keeps it whole", R"({"u1": {"metas": [{"phx_ref": "a"}]}})",
       R"({"joins": {}, "leaves": {"u1": {"metas": [{"phx_ref": "z"}]}}})", {"leave u1: left {z}, keeps {a}"},
       R"({"u1": {"metas": [{"phx_ref": "a"}]}})"},
      {"joins come first, also for a key that joins and leaves at once",
       R"({"u1": {"metas": [{"phx_ref": "a"}]}})",
       R"({"joins": {"u1": {"metas": [{"phx_ref": "c"}]}, "u2": {"metas": [{"phx_ref": "b"}]}},
           "leaves": {"u1": {"metas": [{"phx_ref": "a"}]}}})",
       {"join u1: had {a}, joined {c}", "join u2: had none, joined {b}", "leave u1: left {a}, keeps {c}"},
       R"({"u1": {"metas": [{"phx_ref": "c"}]}, "u2": {"metas": [{"phx_ref": "b"}]}})"},
      {"malformed entries and metas in a diff are skipped", R"({"u1": {"metas": [{"phx_ref": "a"}]}})",
       R"({"joins": {"u2": {"name": "no metas"}, "u3": {"metas": [7, {"ref": "c"}, {"phx_ref": "c"}]}},
           "leaves": {"u1": {"metas": [{"phx_ref": ["a"]}]}, "u4": {}}})",
       {"join u3: had none, joined {c}", "leave u1: left {}, keeps {a}"},
       R"({"u1": {"metas": [{"phx_ref": "a"}]}, "u3": {"metas": [{"phx_ref": "c"}]}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder recorder;
    // The incoming text is read as a diff here, so rows need both "joins" and "leaves".
    const auto result = Presence::syncDiff(stateOf(c.current), diffOf(c.incoming), recorder.onJoin(), recorder.onLeave());
    EXPECT_EQ(recorder.taken(), c.calls);
    EXPECT_EQ(textOf(result), normalised(c.result));
  }
}

// A state is an object whose values are all objects, with or without metas. A diff also needs both
// "joins" and "leaves" as valid states. So {"joins": {}} alone is a state but not a diff, and a
// leaves value of 1 fails the diff while the outer object still reads as a state.
TEST(PresenceSyncTest, OnlyPayloadsOfTheRightShapeReadAsStatesAndDiffs) {
  struct Case {
    const char* payload;
    bool isState;
    bool isDiff;
  };
  const Case cases[] = {
      {R"({})", true, false},
      {R"({"u1": {"metas": []}})", true, false},
      {R"({"u1": {}})", true, false},
      {R"({"u1": []})", false, false},
      {R"({"u1": {"metas": []}, "u2": "x"})", false, false},
      {R"({"joins": {}, "leaves": {}})", true, true},
      {R"({"joins": {"u1": {"metas": []}}, "leaves": {}})", true, true},
      {R"({"joins": {}})", true, false},
      {R"({"leaves": {}})", true, false},
      {R"({"joins": [], "leaves": {}})", false, false},
      {R"({"joins": {}, "leaves": {"u1": 1}})", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    EXPECT_EQ(Presence::stateFrom(objectOf(c.payload)).has_value(), c.isState);
    EXPECT_EQ(Presence::diffFrom(objectOf(c.payload)).has_value(), c.isDiff);
  }
}

// A channel whose join ref the test sets and whose presence messages it delivers.
class ScriptedChannel final : public PresenceChannel {
 public:
  std::optional<std::string> joinRef() const override { return joinRef_; }
  // Listeners are kept in registration order, and one event may have several.
  void addPresenceListener(const std::string& event, Delegated<RealtimeMessage> callback) override {
    listeners.emplace_back(event, std::move(callback));
  }

  void deliver(const std::string& event, std::string_view payload) const {
    // The message carries the join ref set at the time of delivery, so changing joinRef_ between
    // deliveries stands in for a rejoin.
    const RealtimeMessage message("", joinRef_, "realtime:room", event, objectOf(payload));
    for (const auto& [listened, callback] : listeners) {
      if (listened == event) callback.call(message);
    }
  }
  // Names listened to, in registration order, with one name for each listener.
  std::vector<std::string> events() const {
    std::vector<std::string> result;
    for (const auto& listener : listeners) result.push_back(listener.first);
    return result;
  }

  std::optional<std::string> joinRef_;
  std::vector<std::pair<std::string, Delegated<RealtimeMessage>>> listeners;
};

TEST(PresenceTest, ListensToTheEventsItsOptionsName) {
  EXPECT_EQ(toString(Presence::Events::state), "state");
  EXPECT_EQ(toString(Presence::Events::diff), "diff");
  struct Case {
    const char* name;
    Presence::Options options;
    std::vector<std::string> events;
  };
  // The state-only row shows that a state name without a diff name registers no listener at all.
  const Case cases[] = {
      {"the defaults", Presence::Options::defaults(), {"presence_state", "presence_diff"}},
      {"own names", {{{Presence::Events::state, "s"}, {Presence::Events::diff, "d"}}}, {"s", "d"}},
      {"a state event only", {{{Presence::Events::state, "s"}}}, {}},
      {"no events", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto channel = std::make_shared<ScriptedChannel>();
    auto presence = Presence::make(channel, c.options);
    EXPECT_EQ(channel->events(), c.events);
  }
  // Without a channel there is nothing to listen to, and the state stays pending.
  auto presence = Presence::make(nullptr);
  EXPECT_TRUE(presence->isPendingSyncState());
  EXPECT_TRUE(presence->state().empty());
}

class PresenceChannelTest : public ::testing::Test {
 protected:
  // The join ref is set before any delivery, so the first state belongs to join "1".
  void SetUp() override {
    channel->joinRef_ = "1";
    recorder.attach(*presence);
  }

  std::shared_ptr<ScriptedChannel> channel = std::make_shared<ScriptedChannel>();
  // Declared after channel, so channel is already built when the presence is made from it.
  std::shared_ptr<Presence> presence = Presence::make(channel);
  Recorder recorder;
};

TEST_F(PresenceChannelTest, ADiffBeforeTheStateOfItsJoinWaitsAndOneSyncFollowsBoth) {
  // No state has arrived yet for join "1", so the diff is held and no callback runs.
  channel->deliver("presence_diff", R"({"joins": {"u2": {"metas": [{"phx_ref": "b"}]}}, "leaves": {}})");
  EXPECT_TRUE(recorder.taken().empty());
  EXPECT_EQ(presence->pendingDiffs().size(), 1u);
  EXPECT_TRUE(presence->isPendingSyncState());

  channel->deliver("presence_state", R"({"u1": {"metas": [{"phx_ref": "a"}]}})");
  // The state applies first, then the held diff, and one "sync" follows both.
  EXPECT_EQ(recorder.taken(), (std::vector<std::string>{"join u1: had none, joined {a}",
                                                         "join u2: had none, joined {b}", "sync"}));
  EXPECT_TRUE(presence->pendingDiffs().empty());
  EXPECT_FALSE(presence->isPendingSyncState());
  EXPECT_EQ(presence->joinRef(), "1");

  // Synchronised: a diff applies at once.
  channel->deliver("presence_diff", R"({"joins": {}, "leaves": {"u1": {"metas": [{"phx_ref": "a"}]}}})");
  // Once synchronised, each diff makes its own callbacks and its own "sync".
  EXPECT_EQ(recorder.taken(), (std::vector<std::string>{"leave u1: left {a}, keeps {}", "sync"}));
  EXPECT_EQ(textOf(presence->state()), normalised(R"({"u2": {"metas": [{"phx_ref": "b"}]}})"));
}

// A diff held for a join whose state never came must not outlive that join: applied after the
// state of the next join, it would bring back a connection that has left meanwhile.
TEST_F(PresenceChannelTest, DiffsHeldUnderAnEarlierJoinAreDroppedAtARejoin) {
  channel->deliver("presence_state", R"({"u1": {"metas": [{"phx_ref": "a"}]}})");
  recorder.taken();

  // A new channel join ref differs from the one the last state came under, so the presence counts
  // as pending again.
  channel->joinRef_ = "2";
  EXPECT_TRUE(presence->isPendingSyncState());
  channel->deliver("presence_diff", R"({"joins": {"u9": {"metas": [{"phx_ref": "z"}]}}, "leaves": {}})");
  channel->joinRef_ = "3";
  channel->deliver("presence_state", R"({})");
  // The state under join "3" drops the diff held for "2": only u1 leaves, and u9 never joins.
  EXPECT_EQ(recorder.taken(), (std::vector<std::string>{"leave u1: left {a}, keeps {}", "sync"}));
  EXPECT_TRUE(presence->state().empty());

  // Each rejoin lets go of what the one before held, so only the current join's diffs wait.
  channel->joinRef_ = "4";
  // Held under "4", then let go when the ref moves to "5" and the next diff arrives.
  channel->deliver("presence_diff", R"({"joins": {"u9": {"metas": [{"phx_ref": "z"}]}}, "leaves": {}})");
  channel->joinRef_ = "5";
  channel->deliver("presence_diff", R"({"joins": {"u2": {"metas": [{"phx_ref": "b"}]}}, "leaves": {}})");
  std::vector<std::string> held;
  for (const auto& pending : presence->pendingDiffs()) {
    held.push_back(pending.joinRef.value_or("none") + " " + textOf(pending.diff.joins) + " " + textOf(pending.diff.leaves));
  }
  // Each held entry keeps its join ref beside the diff: here only "5" remains, with an empty
  // leaves part.
  EXPECT_EQ(held, std::vector<std::string>{"5 " + normalised(R"({"u2": {"metas": [{"phx_ref": "b"}]}})") + " {}"});
  channel->deliver("presence_state", R"({})");
  // The state for join "5" is empty, so applying the held diff is the only join.
  EXPECT_EQ(recorder.taken(), (std::vector<std::string>{"join u2: had none, joined {b}", "sync"}));
}

// A state with a string entry and diffs lacking "joins" or "leaves" fail the shape checks. They
// are dropped without being held, with no callback, and the state is left as it was.
TEST_F(PresenceChannelTest, PayloadsOfAnotherShapeAreIgnoredWithoutACallback) {
  channel->deliver("presence_state", R"({"u1": {"metas": [{"phx_ref": "a"}]}})");
  recorder.taken();
  channel->deliver("presence_state", R"({"u1": "present"})");
  channel->deliver("presence_diff", R"({"joins": {"u2": {"metas": [{"phx_ref": "b"}]}}})");
  channel->joinRef_ = "2";
  channel->deliver("presence_diff", R"({"leaves": {}})");
  EXPECT_TRUE(recorder.taken().empty());
  EXPECT_TRUE(presence->pendingDiffs().empty());
  EXPECT_EQ(textOf(presence->state()), normalised(R"({"u1": {"metas": [{"phx_ref": "a"}]}})"));
}

// The replacement is set during the first join, yet u2 still reaches the first callback. A message
// is served by the callbacks it started with, and the new one takes effect from the next message.
TEST_F(PresenceChannelTest, CallbacksReplacedDuringAMergeServeTheNextMessage) {
  Presence* self = presence.get();
  auto replaced = std::make_shared<std::vector<std::string>>();
  presence->onJoin([self, replaced, calls = recorder.calls](const std::string& key, const std::optional<Entry>&,
                                                            const Entry&) {
    calls->push_back("first " + key);
    self->onJoin([replaced](const std::string& key, const std::optional<Entry>&, const Entry&) {
      replaced->push_back("second " + key);
    });
  });
  channel->deliver("presence_state", R"({"u1": {"metas": [{"phx_ref": "a"}]}, "u2": {"metas": [{"phx_ref": "b"}]}})");
  EXPECT_EQ(recorder.taken(), (std::vector<std::string>{"first u1", "first u2", "sync"}));
  channel->deliver("presence_diff", R"({"joins": {"u3": {"metas": [{"phx_ref": "c"}]}}, "leaves": {}})");
  EXPECT_EQ(*replaced, std::vector<std::string>{"second u3"});
}

TEST_F(PresenceChannelTest, OnceThePresenceIsGoneTheChannelsListenersDoNothing) {
  // The channel's stored listeners do not keep the presence alive; once it is gone, deliveries
  // reach no callback.
  presence.reset();
  channel->deliver("presence_state", R"({"u1": {"metas": [{"phx_ref": "a"}]}})");
  channel->deliver("presence_diff", R"({"joins": {"u2": {"metas": [{"phx_ref": "b"}]}}, "leaves": {}})");
  EXPECT_TRUE(recorder.taken().empty());
}

TEST_F(PresenceChannelTest, ListAndFilterReadTheStateInKeyOrder) {
  // The JSON lists u2 first, but list and filter return entries in key order.
  channel->deliver("presence_state", R"({"u2": {"metas": [{"phx_ref": "b"}]}, "u1": {"metas": [{"phx_ref": "a"}]},
                                          "u3": {"metas": [{"phx_ref": "c"}, {"phx_ref": "d"}]}})");
  EXPECT_EQ(presence->list(), (std::vector<Entry>{presence->state().at("u1"), presence->state().at("u2"),
                                                  presence->state().at("u3")}));
  EXPECT_EQ(presence->list([](const std::string& key, const Entry& entry) { return key + refsOf(entry); }),
            (std::vector<std::string>{"u1{a}", "u2{b}", "u3{c d}"}));
  // A filter without a predicate returns the whole state.
  EXPECT_EQ(presence->filter(), presence->state());
  // "{a}" is 3 characters, so a length over 3 picks entries with more than one ref, here u3 with
  // "{c d}".
  const auto several = presence->filter([](const std::string&, const Entry& entry) { return refsOf(entry).size() > 3; });
  EXPECT_EQ(textOf(several), normalised(R"({"u3": {"metas": [{"phx_ref": "c"}, {"phx_ref": "d"}]}})"));

  // With the channel gone no join is current, so the state counts as pending again.
  channel.reset();
  EXPECT_TRUE(presence->isPendingSyncState());
}

}  // namespace
}  // namespace pelk::realtime::older::test
