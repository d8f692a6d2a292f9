/*
 * Checks the defaults of realtime client options, the exact texts of log levels and client
 * statuses, and the JSON text a broadcast payload encodes to. Each case compares against fixed
 * values or exact strings, so any change in a default, a spelling or the encoded key order fails
 * here.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Sources/Helpers/AnyJSON.h"
#include "Sources/Realtime/BroadcastMessagePayload.h"
#include "Sources/Realtime/LogLevel.h"
#include "Sources/Realtime/RealtimeClientOptions.h"
#include "Sources/Realtime/RealtimeClientStatus.h"
#include "Sources/Realtime/RealtimeFieldNames.h"

namespace pelk::realtime {
namespace {

using helpers::AnyJSON;

TEST(RealtimeClientOptions, DefaultsAndHeadersFromAMap) {
  // Both ways of building the options must give the same defaults, so an empty header dictionary
  // counts as no headers at all.
  const std::vector<RealtimeClientOptions> defaults = {RealtimeClientOptions(), RealtimeClientOptions(helpers::HTTPFieldDictionary{})};
  for (const auto& options : defaults) {
    EXPECT_EQ(options.heartbeatInterval, 25);
    EXPECT_EQ(options.reconnectDelay, 7);
    EXPECT_EQ(options.timeoutInterval, 10);
    EXPECT_TRUE(options.disconnectOnSessionLoss);
    EXPECT_TRUE(options.connectOnSubscribe);
    EXPECT_EQ(options.maxRetryAttempts, 5);
    EXPECT_EQ(options.logLevel, std::nullopt);
    EXPECT_TRUE(options.headers.empty());
    EXPECT_FALSE(options.fetch.has_value());
    EXPECT_FALSE(options.accessToken.has_value());
    EXPECT_EQ(options.logger, nullptr);
  }
  const RealtimeClientOptions options({{"apikey", "k"}, {"Authorization", "Bearer t"}});
  // Header names compare case-insensitively, so a lower-case key is still the API key.
  EXPECT_EQ(options.headers.value(apiKey()), "k");
  // Two entries in give two headers out, so neither entry is dropped or merged with the other.
  EXPECT_EQ(options.headers.size(), 2U);
}

TEST(RealtimeStatusTypes, TextsAreExact) {
  // Each level's own text must parse back to the same level.
  for (LogLevel level : {LogLevel::info, LogLevel::warn, LogLevel::error}) {
    EXPECT_EQ(logLevelFromString(toString(level)), level);
  }
  // Parsing is exact: case variants, the empty string, an unknown level and "warning", a longer
  // form of "warn", all give nullopt. The streamed text names the case that failed.
  for (const char* text : {"INFO", "Warn", "", "debug", "warning"}) {
    EXPECT_EQ(logLevelFromString(text), std::nullopt) << text;
  }
  EXPECT_EQ(description(RealtimeClientStatus::connected), "Connected");
  EXPECT_EQ(description(RealtimeClientStatus::connecting), "Connecting");
  EXPECT_EQ(description(RealtimeClientStatus::disconnected), "Disconnected");
}

TEST(BroadcastMessagePayload, WritesEveryKeyAlsoWhenFalseOrEmpty) {
  // One plain message, then two messages whose first has empty texts, an empty payload and true,
  // then no messages at all: false, empty and [] are still written out.
  const std::vector<std::pair<BroadcastMessagePayload, std::string>> cases = {
      {BroadcastMessagePayload{{{"realtime:a", "e", {{"n", 1}}, false}}},
       R"({"messages":[{"event":"e","payload":{"n":1},"private":false,"topic":"realtime:a"}]})"},
      {BroadcastMessagePayload{{{"", "", {}, true}, {"b", "f", {}, false}}},
       R"({"messages":[{"event":"","payload":{},"private":true,"topic":""},{"event":"f","payload":{},"private":false,"topic":"b"}]})"},
      {BroadcastMessagePayload{}, R"({"messages":[]})"},
  };
  for (const auto& [body, text] : cases) {
    // The encoder's output is compared as text, so key order counts; the expected texts list each
    // message's keys alphabetically.
    EXPECT_EQ(AnyJSON::encoder().encode(AnyJSON(body.toJSON())), text);
  }
}

}  // namespace
}  // namespace pelk::realtime
