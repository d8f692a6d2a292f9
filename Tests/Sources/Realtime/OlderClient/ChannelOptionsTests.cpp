/*
 * Checks that channel options become the join request's "config" params, that each listen type
 * converts to its wire name and back, and that a channel filter lists only the fields that are
 * set.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "Sources/Realtime/OlderClient/ChannelFilter.h"
#include "Sources/Realtime/OlderClient/RealtimeChannelOptions.h"
#include "Sources/Realtime/OlderClient/RealtimeListenTypes.h"

namespace pelk::realtime::older::test {
namespace {

using helpers::JSONObject;

// Default options still write a presence key of "" and both broadcast flags false, all inside one
// "config" object.
TEST(RealtimeChannelOptions, BecomeTheJoinsConfig) {
  RealtimeChannelOptions options;
  EXPECT_EQ(options.params(), (JSONObject{{"config", JSONObject{{"presence", JSONObject{{"key", ""}}},
                                                                {"broadcast", JSONObject{{"ack", false}, {"self", false}}}}}}));
  // With a key and both flags set, the same shape carries the given values.
  options = RealtimeChannelOptions{"me", true, true};
  EXPECT_EQ(options.params(), (JSONObject{{"config", JSONObject{{"presence", JSONObject{{"key", "me"}}},
                                                                {"broadcast", JSONObject{{"ack", true}, {"self", true}}}}}}));
}

TEST(RealtimeListenTypes, ReadAndWriteTheirWireNames) {
  // Each type must come back from its own text, so the two conversions stay inverse.
  for (auto type : {RealtimeListenTypes::postgresChanges, RealtimeListenTypes::broadcast, RealtimeListenTypes::presence}) {
    EXPECT_EQ(realtimeListenTypesFromString(toString(type)), type);
  }
  EXPECT_EQ(toString(RealtimeListenTypes::postgresChanges), "postgres_changes");
  // Parsing is case-sensitive: a capitalised name is not recognised.
  EXPECT_EQ(realtimeListenTypesFromString("Broadcast"), std::nullopt);
}

TEST(ChannelFilter, ListsOnlyThePresentFields) {
  EXPECT_TRUE(ChannelFilter{}.asDictionary().empty());
  // The second field is left unset, so the dictionary has no entry for it; only event, table and
  // filter are listed.
  EXPECT_EQ((ChannelFilter{"*", std::nullopt, "shares", "id=eq.1"}.asDictionary()),
            (std::map<std::string, std::string>{{"event", "*"}, {"table", "shares"}, {"filter", "id=eq.1"}}));
}

}  // namespace
}  // namespace pelk::realtime::older::test
