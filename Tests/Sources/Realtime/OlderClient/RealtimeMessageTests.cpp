/*
 * Checks how RealtimeMessage is read from the array form [joinRef, ref, topic, event, payload]. A
 * frame's text passes through Defaults::decode and then RealtimeMessage::fromFrame, which keeps
 * the well-formed frames and rejects the rest. payload() and status() are then read from a message
 * built directly. PrintTo lets gtest print a message when a comparison fails.
 */
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "Sources/Realtime/OlderClient/Defaults.h"
#include "Sources/Realtime/OlderClient/RealtimeMessage.h"

namespace pelk::realtime::older {

// So a failed comparison shows the message.
inline void PrintTo(const RealtimeMessage& message, std::ostream* out) {
  *out << "{ref: \"" << message.ref << "\", joinRef: " << (message.joinRef ? "\"" + *message.joinRef + "\"" : "none")
       << ", topic: \"" << message.topic << "\", event: \"" << message.event
       << "\", payload: " << helpers::AnyJSON(message.rawPayload).description() << "}";
}

namespace test {
namespace {

using helpers::AnyJSON;
using helpers::JSONObject;

// A frame's text as the transport hands it over, through the client's default decoder.
std::optional<RealtimeMessage> received(const std::string& text) {
  // Text that does not decode gives no message, and fromFrame is never reached.
  const auto frame = Defaults::decode(text);
  if (!frame) return std::nullopt;
  return RealtimeMessage::fromFrame(*frame);
}

TEST(RealtimeMessageTest, AWellFormedFrameGivesEveryField) {
  const JSONObject response{{"postgres_changes", helpers::JSONArray{JSONObject{{"id", 7}}}}};
  struct Case {
    const char* name;
    std::string text;
    RealtimeMessage expected;
  };
  // The constructor takes ref, joinRef, topic, event and payload, so ["1","2",...] gives ref "2"
  // and join ref "1". A ref that is not a string becomes an empty ref, and a join ref that is not
  // a string becomes none. A sixth element is ignored. Empty strings are kept as they are, so an
  // empty join ref is not treated as none.
  const Case cases[] = {
      {"join reply", R"(["1","2","phoenix","phx_reply",{"status":"ok","response":{"postgres_changes":[{"id":7}]}}])",
       RealtimeMessage("2", "1", "phoenix", "phx_reply", JSONObject{{"status", "ok"}, {"response", response}})},
      {"no references", R"([null,null,"realtime:room","broadcast",{}])",
       RealtimeMessage("", std::nullopt, "realtime:room", "broadcast", {})},
      {"references that are not strings", R"([5,{"a":1},"realtime:room","presence_diff",{"joins":{}}])",
       RealtimeMessage("", std::nullopt, "realtime:room", "presence_diff", JSONObject{{"joins", JSONObject{}}})},
      {"a sixth element", R"([null,"9","phoenix","heartbeat",{},"extra"])",
       RealtimeMessage("9", std::nullopt, "phoenix", "heartbeat", {})},
      {"empty texts", R"(["","","","",{}])", RealtimeMessage("", "", "", "", {})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(received(c.text), c.expected);
  }
}

// A frame needs all five elements, a string topic, a string event and an object payload. A payload
// given as the text "{}", null or an array is rejected, and so is the object form of a frame.
TEST(RealtimeMessageTest, AFrameWithoutTopicEventOrObjectPayloadGivesNoMessage) {
  for (const char* text : {
           R"([null,"1","phoenix","heartbeat"])",
           R"([])",
           R"([null,"1","phoenix","heartbeat","{}"])",
           R"([null,"1","phoenix","heartbeat",null])",
           R"([null,"1","phoenix","heartbeat",[]])",
           R"([null,"1",null,"heartbeat",{}])",
           R"([null,"1",7,"heartbeat",{}])",
           R"([null,"1","phoenix",false,{}])",
           R"({"join_ref":null,"ref":"1","topic":"phoenix","event":"heartbeat","payload":{}})",
       }) {
    SCOPED_TRACE(text);
    EXPECT_EQ(received(text), std::nullopt);
  }
  // A decoded value that is not an array also gives no message.
  EXPECT_EQ(RealtimeMessage::fromFrame(AnyJSON("phoenix")), std::nullopt);
}

// Replies wrap their answer in "response"; everything else is its own payload. The status counts
// only when it is one of the three reply statuses, exactly.
TEST(RealtimeMessageTest, PayloadUnwrapsAnObjectResponseAndStatusReadsTheThreeStatuses) {
  const JSONObject inner{{"topic", "room"}};
  struct Case {
    const char* name;
    JSONObject raw;
    JSONObject payload;
    std::optional<PushStatus> status;
  };
  // payload() returns "response" only when it is an object, as in the ok and error cases.
  // Otherwise it returns the whole raw payload. status() reads only the lowercase "ok", "error" or
  // "timeout" given as text, so "OK" or 1 gives none.
  const Case cases[] = {
      {"ok reply", {{"status", "ok"}, {"response", inner}}, inner, PushStatus::ok},
      {"error reply", {{"status", "error"}, {"response", JSONObject{}}}, {}, PushStatus::error},
      {"timeout", {{"status", "timeout"}}, {{"status", "timeout"}}, PushStatus::timeout},
      {"response text", {{"status", "ok"}, {"response", "done"}}, {{"status", "ok"}, {"response", "done"}}, PushStatus::ok},
      {"response null", {{"response", nullptr}}, {{"response", nullptr}}, std::nullopt},
      {"other status", {{"status", "OK"}}, {{"status", "OK"}}, std::nullopt},
      {"status not text", {{"status", 1}}, {{"status", 1}}, std::nullopt},
      {"broadcast", {{"event", "cursor"}, {"payload", inner}}, {{"event", "cursor"}, {"payload", inner}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case uses the same ref, topic and event, so only the raw payload changes from case to
    // case.
    const RealtimeMessage message("1", std::nullopt, "realtime:room", "phx_reply", c.raw);
    EXPECT_EQ(message.payload(), c.payload);
    EXPECT_EQ(message.status(), c.status);
    // Reading payload() and status() leaves rawPayload unchanged.
    EXPECT_EQ(message.rawPayload, c.raw);
  }
}

}  // namespace
}  // namespace test
}  // namespace pelk::realtime::older
