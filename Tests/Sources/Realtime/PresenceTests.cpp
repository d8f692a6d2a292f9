/*
 * Tests how presence payloads decode. A PresenceV2 comes from one entry's "metas" list: only the
 * first meta is read, its phx_ref is taken out and the remaining fields become the state. Further
 * tests cover the coding paths of unreadable entries and hashing that ignores key order. They also
 * cover decodePresenceAction, which turns presence_state and presence_diff messages into joins and
 * leaves maps whose states can be decoded into caller types.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_set>
#include <vector>

#include "Platform/Core/DecodingError.h"
#include "Sources/Helpers/AnyJSON.h"
#include "Sources/Realtime/PresenceAction.h"
#include "Tests/Sources/Realtime/RealtimePrinting.h"

namespace pelk::realtime {
namespace {

using helpers::AnyJSON;
using helpers::JSONObject;

AnyJSON json(std::string_view text) { return AnyJSON::decoder().decodeValue(text); }

// Builds a message with no join ref or ref on topic "realtime:room". The payload must be a JSON
// object, because the objectValue() result is dereferenced.
RealtimeMessageV2 presenceMessage(std::string event, std::string_view payload) {
  return RealtimeMessageV2(std::nullopt, std::nullopt, "realtime:room", std::move(event), *json(payload).objectValue());
}

// The second meta, with its own ref and fields, is ignored. toJSON writes the reference and the
// state back as separate keys.
TEST(PresenceV2, ReadsTheFirstMetaOnly) {
  const auto presence =
      PresenceV2::fromJSON(json(R"({"metas":[{"phx_ref":"F1","user":"a"},{"phx_ref":"F2","other":1}]})"));
  EXPECT_EQ(presence, (PresenceV2{"F1", {{"user", "a"}}}));
  EXPECT_EQ(AnyJSON(presence.toJSON()), json(R"({"phx_ref":"F1","state":{"user":"a"}})"));
}

// The path passed in, here {"k"}, prefixes the reported path. Failures stop at "metas/0" when the
// first meta is missing or not an object. They add "phx_ref" when that meta exists but its
// reference is missing or not a string.
TEST(PresenceV2, EntriesWithoutAReferenceFailAtTheirPath) {
  const std::vector<std::tuple<std::string, std::vector<std::string>>> cases = {
      {R"({"metas":[]})", {"k", "metas", "0"}},
      {R"({"metas":{}})", {"k", "metas", "0"}},
      {R"({})", {"k", "metas", "0"}},
      {R"([1])", {"k", "metas", "0"}},
      {R"({"metas":[1,{"phx_ref":"x"}]})", {"k", "metas", "0"}},
      {R"({"metas":[{"phx_ref":7}]})", {"k", "metas", "0", "phx_ref"}},
      {R"({"metas":[{"user":"a"}]})", {"k", "metas", "0", "phx_ref"}},
  };
  for (const auto& [entry, path] : cases) {
    SCOPED_TRACE(entry);
    try {
      PresenceV2::fromJSON(json(entry), {"k"});
      ADD_FAILURE() << "decoded";
    } catch (const core::DecodingError& error) {
      EXPECT_EQ(error.kind(), core::DecodingError::Kind::typeMismatch);
      EXPECT_EQ(error.codingPath(), path);
      EXPECT_EQ(error.debugDescription(), "A presence should at least have a phx_ref.");
    }
  }
}

// The state's key order does not affect equality or hash. Of the four presences in the set, a and
// b collapse into one, while a different ref or an empty state stays distinct, giving 3.
TEST(PresenceV2, EqualPresencesHashAlike) {
  const PresenceV2 a{"r", {{"x", 1}, {"y", "z"}}};
  const PresenceV2 b{"r", {{"y", "z"}, {"x", 1}}};
  EXPECT_EQ(std::hash<PresenceV2>{}(a), std::hash<PresenceV2>{}(b));
  const std::unordered_set<PresenceV2> set = {a, b, PresenceV2{"s", a.state}, PresenceV2{"r", {}}};
  EXPECT_EQ(set.size(), 3U);
}

TEST(PresenceAction, StateAndDiffMessagesBecomeJoinsAndLeaves) {
  const std::string entry = R"({"metas":[{"phx_ref":"R","n":1}]})";
  const PresenceMap one = {{"u1", PresenceV2{"R", {{"n", 1}}}}};
  // A presence_state payload is itself the joins map, with no leaves. A presence_diff reads its
  // "joins" and "leaves" keys, and either one missing counts as empty.
  const std::vector<std::tuple<std::string, std::string, PresenceMap, PresenceMap>> cases = {
      {"presence_state", "{}", {}, {}},
      {"presence_state", R"({"u1":)" + entry + "}", one, {}},
      {"presence_diff", R"({"leaves":{"u1":)" + entry + "}}", {}, one},
      {"presence_diff", R"({"joins":{"u1":)" + entry + R"(},"leaves":{}})", one, {}},
      {"presence_diff", "{}", {}, {}},
  };
  for (const auto& [event, payload, joins, leaves] : cases) {
    SCOPED_TRACE(event + " " + payload);
    const auto message = presenceMessage(event, payload);
    const PresenceActionImpl action = decodePresenceAction(message);
    EXPECT_EQ(action.joins(), joins);
    EXPECT_EQ(action.leaves(), leaves);
    EXPECT_EQ(action.rawMessage(), message);
  }
}

// One bad entry among good ones fails the whole message. A "leaves" value that is not an object
// fails too.
TEST(PresenceAction, OneUnreadableEntryFailsTheMessage) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"presence_state", R"({"ok":{"metas":[{"phx_ref":"a"}]},"bad":{"metas":[]}})"},
      {"presence_diff", R"({"joins":{"bad":{"metas":[{"phx_ref":null}]}}})"},
      {"presence_diff", R"({"leaves":[]})"},
  };
  for (const auto& [event, payload] : cases) {
    SCOPED_TRACE(payload);
    EXPECT_THROW(decodePresenceAction(presenceMessage(event, payload)), core::DecodingError);
  }
}

// With true, decodeJoins drops entries whose state cannot become State, such as "b" with "n":"x".
// With false, that entry throws instead.
TEST(PresenceAction, DecodeJoinsLeavesOutOtherTypesOnlyWhenAsked) {
  const auto action = decodePresenceAction(presenceMessage(
      "presence_diff", R"({"joins":{"a":{"metas":[{"phx_ref":"1","n":1}]},"b":{"metas":[{"phx_ref":"2","n":"x"}]}},)"
                       R"("leaves":{"c":{"metas":[{"phx_ref":"3","n":3}]}}})"));
  using State = std::map<std::string, int>;
  const std::vector<State> joins = action.decodeJoins<State>(true);
  ASSERT_EQ(joins.size(), 1U);
  EXPECT_EQ(joins[0].at("n"), 1);
  EXPECT_THROW(action.decodeJoins<State>(false), core::DecodingError);
  EXPECT_EQ(action.decodeLeaves<State>(false).size(), 1U);
}

}  // namespace
}  // namespace pelk::realtime
