/*
 * Tests of how a message frame maps to and from JSON text. A fixed set of frames must decode and
 * re-encode exactly through both decode entry points. Absent references are left out, and
 * malformed frames fail with a DecodingError naming the kind and the key path. Event types and
 * statuses must match exactly. Equality and hashing must ignore only payload key order. Failures
 * print frames as their JSON text through the PrintTo overloads in RealtimePrinting.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <unordered_set>
#include <vector>

#include "Platform/Core/DecodingError.h"
#include "Sources/Helpers/AnyJSON.h"
#include "Sources/Realtime/RealtimeMessageV2.h"
#include "Tests/Sources/Realtime/RealtimePrinting.h"

namespace pelk::realtime {
namespace {

using helpers::AnyJSON;
using helpers::JSONArray;
using helpers::JSONObject;
using Kind = core::DecodingError::Kind;
using EventType = RealtimeMessageV2::EventType;

// A message with no references on "realtime:room", with event "phx_reply" unless given, for tests
// of accessors read from the event or payload.
RealtimeMessageV2 withPayload(JSONObject payload, std::string event = "phx_reply") {
  return RealtimeMessageV2(std::nullopt, std::nullopt, "realtime:room", std::move(event), std::move(payload));
}

// Each text is what the shared encoder writes for the message (keys in order, compact), so the
// table checks both directions.
TEST(RealtimeMessageV2, GoldenFramesDecodeAndEncode) {
  // The encoder writes keys in alphabetical order at each level: event, join_ref, payload, ref,
  // topic. A null payload value is kept, and an empty topic and event still make a valid frame.
  const std::vector<std::pair<std::string, RealtimeMessageV2>> cases = {
      {R"({"event":"heartbeat","payload":{},"ref":"1","topic":"phoenix"})",
       RealtimeMessageV2(std::nullopt, "1", "phoenix", "heartbeat", {})},
      {R"({"event":"phx_join","join_ref":"3","payload":{"access_token":null},"ref":"4","topic":"realtime:room"})",
       RealtimeMessageV2("3", "4", "realtime:room", "phx_join", {{"access_token", nullptr}})},
      {R"({"event":"broadcast","payload":{"event":"e","payload":{"n":[1,2.5,true,"x"]},"type":"broadcast"},"topic":"realtime:a"})",
       RealtimeMessageV2(std::nullopt, std::nullopt, "realtime:a", "broadcast",
                         {{"type", "broadcast"},
                          {"event", "e"},
                          {"payload", JSONObject{{"n", JSONArray{1, 2.5, true, "x"}}}}})},
      {R"({"event":"","payload":{},"topic":""})", RealtimeMessageV2(std::nullopt, std::nullopt, "", "", {})},
  };
  // Four checks per frame: the static decode, encode, the generic JSON decoder, and that
  // JSONObject::from matches toJSON.
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(RealtimeMessageV2::decode(text), message);
    EXPECT_EQ(message.encode(), text);
    EXPECT_EQ(AnyJSON::decoder().decode<RealtimeMessageV2>(text), message);
    EXPECT_EQ(JSONObject::from(message), message.toJSON());
  }
}

TEST(RealtimeMessageV2, AbsentReferencesAreLeftOutNeverNull) {
  const JSONObject object = withPayload({}).toJSON();
  EXPECT_EQ(object, (JSONObject{{"topic", "realtime:room"}, {"event", "phx_reply"}, {"payload", JSONObject{}}}));
}

TEST(RealtimeMessageV2, NullOrMissingReferencesDecodeAsAbsentAndUnknownKeysAreIgnored) {
  // Null and missing references both decode as absent. The extra "extra" key is ignored, and a
  // payload with no "status" gives no status.
  const std::vector<std::string> texts = {
      R"({"join_ref":null,"ref":null,"topic":"phoenix","event":"phx_reply","payload":{}})",
      R"({"topic":"phoenix","event":"phx_reply","payload":{},"extra":[1]})",
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    const RealtimeMessageV2 message = RealtimeMessageV2::decode(text);
    EXPECT_EQ(message.joinRef, std::nullopt);
    EXPECT_EQ(message.ref, std::nullopt);
    EXPECT_EQ(message.eventType(), EventType::reply);
    EXPECT_EQ(message.status(), std::nullopt);
  }
}

TEST(RealtimeMessageV2, MalformedFramesFailWithTheKindAndPath) {
  // The path names the key that failed; a top-level array fails with an empty path. For payload, a
  // missing key gives keyNotFound, a null gives valueNotFound, and an array gives typeMismatch.
  const std::vector<std::tuple<std::string, Kind, std::vector<std::string>>> cases = {
      {R"({"topic":"t","event":"e"})", Kind::keyNotFound, {"payload"}},
      {R"({"topic":"t","event":"e","payload":[]})", Kind::typeMismatch, {"payload"}},
      {R"({"topic":"t","event":"e","payload":null})", Kind::valueNotFound, {"payload"}},
      {R"({"event":"e","payload":{}})", Kind::keyNotFound, {"topic"}},
      {R"({"topic":1,"event":"e","payload":{}})", Kind::typeMismatch, {"topic"}},
      {R"({"topic":"t","event":false,"payload":{}})", Kind::typeMismatch, {"event"}},
      {R"({"topic":"t","event":"e","payload":{},"ref":7})", Kind::typeMismatch, {"ref"}},
      {R"({"topic":"t","event":"e","payload":{},"join_ref":{}})", Kind::typeMismatch, {"join_ref"}},
      {R"(["1","2","t","e",{}])", Kind::typeMismatch, {}},
  };
  for (const auto& [text, kind, path] : cases) {
    SCOPED_TRACE(text);
    try {
      RealtimeMessageV2::decode(text);
      ADD_FAILURE() << "decoded";
    } catch (const core::DecodingError& error) {
      EXPECT_EQ(error.kind(), kind);
      EXPECT_EQ(error.codingPath(), path);
    }
  }
}

// Anything off the wire either decodes or throws DecodingError: nothing else escapes.
TEST(RealtimeMessageV2, TextThatIsNoFrameThrowsOnlyDecodingError) {
  // Empty, truncated, non-object and unparseable texts, plus a number out of the double range,
  // must all surface as DecodingError.
  const std::vector<std::string> texts = {"", "{", "null", "\"x\"", "{\"topic\":\"t\"", "\xff", "[[[[",
                                          R"({"topic":"t","event":"e","payload":{"n":1e999}})"};
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    EXPECT_THROW(RealtimeMessageV2::decode(text), core::DecodingError);
  }
}

TEST(RealtimeMessageV2, EventTypeIsAnExactMatch) {
  // Case and a trailing space matter. "phx_join" and "heartbeat" are frames the client sends, yet
  // they map to no EventType.
  const std::vector<std::pair<std::string, std::optional<EventType>>> cases = {
      {"system", EventType::system},
      {"postgres_changes", EventType::postgresChanges},
      {"broadcast", EventType::broadcast},
      {"phx_close", EventType::close},
      {"phx_error", EventType::error},
      {"presence_diff", EventType::presenceDiff},
      {"presence_state", EventType::presenceState},
      {"phx_reply", EventType::reply},
      {"PHX_REPLY", std::nullopt},
      {"", std::nullopt},
      {"phx_join", std::nullopt},
      {"heartbeat", std::nullopt},
      {"phx_reply ", std::nullopt},
  };
  for (const auto& [event, type] : cases) {
    SCOPED_TRACE(event);
    EXPECT_EQ(withPayload({}, event).eventType(), type);
  }
}

TEST(RealtimeMessageV2, StatusIsOnlyOneOfTheThreeTexts) {
  // Only the exact strings "ok", "error" and "timeout" count. Other JSON types, other case, an
  // empty string or a missing key give no status.
  const std::vector<std::pair<AnyJSON, std::optional<PushStatus>>> cases = {
      {"ok", PushStatus::ok},   {"error", PushStatus::error}, {"timeout", PushStatus::timeout},
      {"OK", std::nullopt},     {1, std::nullopt},            {nullptr, std::nullopt},
      {true, std::nullopt},     {"", std::nullopt},           {JSONObject{{"ok", true}}, std::nullopt},
  };
  for (const auto& [value, status] : cases) {
    SCOPED_TRACE(value.description());
    EXPECT_EQ(withPayload({{"status", value}}).status(), status);
  }
  EXPECT_EQ(withPayload({}).status(), std::nullopt);
}

TEST(RealtimeMessageV2, PushStatusTextsRoundTrip) {
  // toString and pushStatusFromString are inverses over the three values, and the parse is
  // case-sensitive.
  for (PushStatus status : {PushStatus::ok, PushStatus::error, PushStatus::timeout}) {
    EXPECT_EQ(pushStatusFromString(toString(status)), status);
  }
  EXPECT_EQ(pushStatusFromString("Ok"), std::nullopt);
}

TEST(RealtimeMessageV2, EqualityAndHashCoverEveryFieldButNotPayloadKeyOrder) {
  // a and b differ only in the key order of the frame and the payload, so they must be equal and
  // hash alike.
  const auto a = RealtimeMessageV2::decode(R"({"ref":"1","topic":"t","event":"e","payload":{"a":1,"b":[2]}})");
  const auto b = RealtimeMessageV2::decode(R"({"payload":{"b":[2],"a":1},"event":"e","topic":"t","ref":"1"})");
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::hash<RealtimeMessageV2>{}(a), std::hash<RealtimeMessageV2>{}(b));

  std::vector<RealtimeMessageV2> variants(5, a);
  variants[0].joinRef = "1";
  variants[1].ref = std::nullopt;
  variants[2].topic = "u";
  variants[3].event = "f";
  // An integer 1 replaced by 1.0 must count as a different payload.
  variants[4].payload["a"] = 1.0;
  // A join reference equal to the ref must not read as the same message.
  std::unordered_set<RealtimeMessageV2> set = {a};
  // The set keeps every earlier insert, so each insert succeeding shows the variants differ from a
  // and from one another.
  for (const auto& variant : variants) {
    SCOPED_TRACE(variant.encode());
    EXPECT_NE(variant, a);
    EXPECT_TRUE(set.insert(variant).second);
  }
}

}  // namespace
}  // namespace pelk::realtime
