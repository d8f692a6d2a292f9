/*
 * Tests that the realtime join records (replay, broadcast, presence, Postgres bindings, the join
 * config and the whole join payload) encode to fixed JSON texts and decode back to equal values,
 * and that malformed texts are refused with a DecodingError whose kind and coding path are
 * checked. Golden texts list keys alphabetically and are compared character for character through
 * `text`. `binding` builds Postgres bindings with defaults, and the two templates run tables of
 * round-trip or refusal cases. The last tests cover the one-sided `matches`, the checked int64
 * reader, and the `==` and hash pair that sets rely on.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <unordered_set>
#include <vector>

#include "Platform/Core/DecodingError.h"
#include "Sources/Helpers/AnyJSON.h"
#include "Sources/Realtime/JSONFieldReader.h"
#include "Sources/Realtime/PostgresJoinConfig.h"
#include "Sources/Realtime/RealtimeJoinPayload.h"
#include "Tests/Sources/Realtime/RealtimePrinting.h"

namespace pelk::realtime {
namespace {

using helpers::AnyJSON;
using helpers::JSONObject;
using Kind = core::DecodingError::Kind;
using Event = PostgresChangeEvent;

// Encodes through the shared AnyJSON encoder, so a record's `toJSON` can be compared with a golden
// string exactly.
std::string text(const JSONObject& object) { return AnyJSON::encoder().encode(AnyJSON(object)); }

// Defaults give a binding on table "t" in schema "public" with no filter and id 0, which is not
// written out: for example, binding(Event::insert) encodes as
// {"event":"INSERT","schema":"public","table":"t"}.
PostgresJoinConfig binding(std::optional<Event> event, std::optional<std::string> table = "t",
                           std::optional<std::string> filter = std::nullopt, std::int64_t id = 0,
                           std::string schema = "public") {
  // The aggregate's member order is event, schema, table, filter, id, which differs from this
  // function's parameter order, so the arguments are rearranged here.
  return PostgresJoinConfig{event, std::move(schema), std::move(table), std::move(filter), id};
}

// Each golden text is what the value encodes to, decodes back to the value, and is what the
// decoded value encodes to again (so ids, which == leaves out, survive too).
template <class Record>
void expectRoundTrips(const std::vector<std::pair<std::string, Record>>& cases) {
  // Each case checks three things: the value's own encoding, decoding the golden text, and
  // re-encoding the decoded value.
  for (const auto& [golden, value] : cases) {
    SCOPED_TRACE(golden);
    EXPECT_EQ(text(value.toJSON()), golden);
    try {
      // A refused decode throws instead of returning, so it is caught below and recorded as a
      // failure, and the loop goes on to the remaining cases.
      const Record decoded = AnyJSON::decoder().decode<Record>(golden);
      EXPECT_EQ(decoded, value);
      // `==` ignores binding ids, so this byte comparison is the check that catches a lost or
      // changed id.
      EXPECT_EQ(text(decoded.toJSON()), golden);
    } catch (const core::DecodingError& error) {
      ADD_FAILURE() << "refused: " << error.what();
    }
  }
}

// Texts that are no such record, with the error's kind and coding path.
template <class Record>
void expectRefused(const std::vector<std::tuple<std::string, Kind, std::vector<std::string>>>& cases) {
  // The path lists keys from the top down, and array positions appear as decimal strings; for
  // example, {"postgres_changes","1","id"} is the id of the second binding.
  for (const auto& [json, kind, path] : cases) {
    SCOPED_TRACE(json);
    try {
      AnyJSON::decoder().decode<Record>(json);
      // Reached only when decode returned normally, which for these texts is itself the failure.
      ADD_FAILURE() << "decoded";
    } catch (const core::DecodingError& error) {
      EXPECT_EQ(error.kind(), kind) << error.what();
      EXPECT_EQ(error.codingPath(), path);
    }
  }
}

// The default payload still writes the whole config with every required key, but it leaves out
// `access_token`, `version` and `replay` because they are unset.
TEST(RealtimeJoinPayload, EncodesRequiredFieldsAlwaysAndOptionalOnesOnlyWhenPresent) {
  RealtimeJoinPayload full;
  full.config.broadcast = {true, true, ReplayOption{5, 10}};
  full.config.presence = {"me", true};
  // The second binding has no event and no table. It encodes "event":null but omits "table", so
  // the event key is always written while table and filter appear only when set; its id 17 is
  // written because it is not 0.
  full.config.postgresChanges = {binding(Event::insert), binding(std::nullopt, std::nullopt, "id=eq.1", 17)};
  full.config.isPrivate = true;
  full.accessToken = "tok";
  full.version = "realtime-pelk/2.43.1";

  const std::vector<std::pair<RealtimeJoinPayload, std::string>> cases = {
      {RealtimeJoinPayload{},
       R"({"config":{"broadcast":{"ack":false,"self":false},"postgres_changes":[],"presence":{"enabled":false,"key":""},"private":false}})"},
      {full,
       R"({"access_token":"tok","config":{"broadcast":{"ack":true,"replay":{"limit":10,"since":5},"self":true},)"
       R"("postgres_changes":[{"event":"INSERT","schema":"public","table":"t"},{"event":null,"filter":"id=eq.1","id":17,"schema":"public"}],)"
       R"("presence":{"enabled":true,"key":"me"},"private":true},"version":"realtime-pelk/2.43.1"})"},
  };
  for (const auto& [payload, expected] : cases) {
    SCOPED_TRACE(expected);
    EXPECT_EQ(text(payload.toJSON()), expected);
    // `JSONObject::from` must give the same object as `toJSON`, so either path can be used to
    // build a join frame.
    EXPECT_EQ(JSONObject::from(payload), payload.toJSON());
  }
  // An unset limit is omitted, but a `since` of 0 is still written because `since` is required.
  EXPECT_EQ(text(ReplayOption{0, std::nullopt}.toJSON()), R"({"since":0})");
}

// Fields always written are required when read; those written only when present read a
// missing key or null as absent.
TEST(ReplayOption, RoundTripsAndRefusesWhatIsNoReplay) {
  // The third case shows that the whole int64 range of `since` survives the round trip, and that a
  // limit of 0 is written, unlike an absent one.
  expectRoundTrips<ReplayOption>({
      {R"({"since":0})", {0, std::nullopt}},
      {R"({"limit":10,"since":5})", {5, 10}},
      {R"({"limit":0,"since":-9223372036854775808})", {INT64_MIN, 0}},
  });
  // An explicit null for the optional limit reads as absent, and unknown keys such as "other" are
  // skipped rather than refused.
  EXPECT_EQ(AnyJSON::decoder().decode<ReplayOption>(R"({"since":3,"limit":null,"other":1})"),
            (ReplayOption{3, std::nullopt}));
  // A key that is missing is keyNotFound, while a key present but null is valueNotFound. A number
  // that is not a whole int64, such as 1.5, is dataCorrupted rather than typeMismatch, and a
  // top-level array fails with an empty path.
  expectRefused<ReplayOption>({
      {R"({"limit":1})", Kind::keyNotFound, {"since"}},
      {R"({"since":null})", Kind::valueNotFound, {"since"}},
      {R"({"since":"1"})", Kind::typeMismatch, {"since"}},
      {R"({"since":1,"limit":1.5})", Kind::dataCorrupted, {"limit"}},
      {R"([1])", Kind::typeMismatch, {}},
  });
}

TEST(BroadcastJoinConfig, RoundTripsAndRefusesWhatIsNoBroadcastConfig) {
  // Both flags are required even when false, and replay is nested as its own object only when set.
  expectRoundTrips<BroadcastJoinConfig>({
      {R"({"ack":false,"self":false})", {false, false, std::nullopt}},
      {R"({"ack":true,"self":false})", {true, false, std::nullopt}},
      {R"({"ack":false,"replay":{"limit":10,"since":5},"self":true})", {false, true, ReplayOption{5, 10}}},
  });
  // A null replay reads as absent, just as a missing one does.
  EXPECT_EQ(AnyJSON::decoder().decode<BroadcastJoinConfig>(R"({"ack":true,"self":true,"replay":null})"),
            (BroadcastJoinConfig{true, true, std::nullopt}));
  // Errors inside the nested replay carry the path through it; for example, an empty replay object
  // fails at {"replay","since"}.
  expectRefused<BroadcastJoinConfig>({
      {R"({"self":false})", Kind::keyNotFound, {"ack"}},
      {R"({"ack":false})", Kind::keyNotFound, {"self"}},
      {R"({"ack":1,"self":false})", Kind::typeMismatch, {"ack"}},
      {R"({"ack":false,"self":"yes"})", Kind::typeMismatch, {"self"}},
      {R"({"ack":false,"self":false,"replay":{}})", Kind::keyNotFound, {"replay", "since"}},
      {R"({"ack":false,"self":false,"replay":0})", Kind::typeMismatch, {"replay"}},
  });
}

TEST(PresenceJoinConfig, RoundTripsAndRefusesWhatIsNoPresenceConfig) {
  // An empty presence key is still written and read back, because the key is required rather than
  // optional.
  expectRoundTrips<PresenceJoinConfig>({
      {R"({"enabled":false,"key":""})", {"", false}},
      {R"({"enabled":true,"key":"me"})", {"me", true}},
  });
  // A null key is valueNotFound, not keyNotFound, since the key exists.
  expectRefused<PresenceJoinConfig>({
      {R"({"enabled":true})", Kind::keyNotFound, {"key"}},
      {R"({"key":"me"})", Kind::keyNotFound, {"enabled"}},
      {R"({"key":null,"enabled":true})", Kind::valueNotFound, {"key"}},
      {R"({"key":7,"enabled":true})", Kind::typeMismatch, {"key"}},
      {R"({"key":"me","enabled":"true"})", Kind::typeMismatch, {"enabled"}},
  });
}

// The exact encoding of a default RealtimeJoinConfig; the payload test below embeds it too.
constexpr const char* emptyConfig =
    R"({"broadcast":{"ack":false,"self":false},"postgres_changes":[],"presence":{"enabled":false,"key":""},"private":false})";

TEST(RealtimeJoinConfig, RoundTripsAndRefusesWhatIsNoJoinConfig) {
  RealtimeJoinConfig full;
  // A replay set with `since` 0 and no limit still appears as {"since":0}, so an explicit replay
  // is kept apart from none.
  full.broadcast = {true, true, ReplayOption{0, std::nullopt}};
  full.presence = {"me", true};
  // The first binding is given id 1 so that its required "id" is written and it can be read back.
  full.postgresChanges = {binding(Event::insert, "t", std::nullopt, 1),
                          binding(std::nullopt, std::nullopt, "id=eq.1", 17)};
  full.isPrivate = true;
  expectRoundTrips<RealtimeJoinConfig>({
      {emptyConfig, RealtimeJoinConfig{}},
      {R"({"broadcast":{"ack":true,"replay":{"since":0},"self":true},)"
       R"("postgres_changes":[{"event":"INSERT","id":1,"schema":"public","table":"t"},{"event":null,"filter":"id=eq.1","id":17,"schema":"public"}],)"
       R"("presence":{"enabled":true,"key":"me"},"private":true})",
       full},
  });
  // A binding's "id" is required when read, so one registered with id 0 does not read back.
  expectRefused<RealtimeJoinConfig>({
      {R"({"broadcast":{"ack":false,"self":false},"postgres_changes":[],"presence":{"enabled":false,"key":""}})",
       Kind::keyNotFound, {"private"}},
      {R"({"broadcast":{"ack":false,"self":false},"presence":{"enabled":false,"key":""},"private":false})",
       Kind::keyNotFound, {"postgres_changes"}},
      {R"({"postgres_changes":[],"presence":{"enabled":false,"key":""},"private":false})", Kind::keyNotFound,
       {"broadcast"}},
      {R"({"broadcast":{"ack":false,"self":false},"postgres_changes":[],"private":false})", Kind::keyNotFound,
       {"presence"}},
      {R"({"broadcast":{"self":false},"postgres_changes":[],"presence":{"enabled":false,"key":""},"private":false})",
       Kind::keyNotFound, {"broadcast", "ack"}},
      {R"({"broadcast":{"ack":false,"self":false},"postgres_changes":{},"presence":{"enabled":false,"key":""},"private":false})",
       Kind::typeMismatch, {"postgres_changes"}},
      {R"({"broadcast":{"ack":false,"self":false},"postgres_changes":[{"event":"*","schema":"public","id":1},)"
       R"({"event":"INSERT","schema":"public"}],"presence":{"enabled":false,"key":""},"private":false})",
       Kind::keyNotFound, {"postgres_changes", "1", "id"}},
      {R"({"broadcast":{"ack":false,"self":false},"postgres_changes":[],"presence":{"enabled":false,"key":""},"private":0})",
       Kind::typeMismatch, {"private"}},
  });
}

// Only `config` is required in a payload; `access_token` and `version` appear only when set, and
// their keys fall either side of "config" alphabetically.
TEST(RealtimeJoinPayload, RoundTripsAndRefusesWhatIsNoJoinPayload) {
  RealtimeJoinPayload withToken;
  withToken.accessToken = "tok";
  RealtimeJoinPayload withVersion;
  withVersion.version = "realtime-pelk/2.43.1";
  withVersion.config.isPrivate = true;
  const std::string config = emptyConfig;
  const std::string privateConfig = R"({"broadcast":{"ack":false,"self":false},"postgres_changes":[],)"
                                    R"("presence":{"enabled":false,"key":""},"private":true})";
  expectRoundTrips<RealtimeJoinPayload>({
      {R"({"config":)" + config + "}", RealtimeJoinPayload{}},
      {R"({"access_token":"tok","config":)" + config + "}", withToken},
      {R"({"config":)" + privateConfig + R"(,"version":"realtime-pelk/2.43.1"})", withVersion},
  });
  // Explicit nulls for both optional strings read as unset and give the default payload.
  EXPECT_EQ(AnyJSON::decoder().decode<RealtimeJoinPayload>(R"({"access_token":null,"version":null,"config":)" + config +
                                                           "}"),
            RealtimeJoinPayload{});
  // A failure deep inside the config reports the full path from the payload down, such as
  // {"config","presence","key"}.
  expectRefused<RealtimeJoinPayload>({
      {R"({"access_token":"tok"})", Kind::keyNotFound, {"config"}},
      {R"({"config":[]})", Kind::typeMismatch, {"config"}},
      {R"({"config":)" + config + R"(,"access_token":5})", Kind::typeMismatch, {"access_token"}},
      {R"({"config":)" + config + R"(,"version":true})", Kind::typeMismatch, {"version"}},
      {R"({"config":{"broadcast":{"ack":false,"self":false},"postgres_changes":[],"presence":{"enabled":false},"private":false}})",
       Kind::keyNotFound, {"config", "presence", "key"}},
  });
}

// Equality and hash ignore binding ids but not events.
TEST(RealtimeJoinPayload, EqualPayloadsHashAlike) {
  RealtimeJoinPayload a;
  a.config.postgresChanges = {binding(Event::all, "t", std::nullopt, 3)};
  RealtimeJoinPayload b = a;
  b.config.postgresChanges[0].id = 9;  // ids take no part
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::hash<RealtimeJoinPayload>{}(a), std::hash<RealtimeJoinPayload>{}(b));
  b.config.postgresChanges[0].event = Event::insert;
  // Inequality is checked in both directions because `==` must stay symmetric to back the hash.
  EXPECT_NE(a, b);
  EXPECT_NE(b, a);
}

// Covers each event text ("*", INSERT, UPDATE, DELETE, and null for none), negative ids and
// INT64_MAX.
TEST(PostgresJoinConfig, EncodesAndDecodesServerBindings) {
  const std::vector<std::pair<std::string, PostgresJoinConfig>> cases = {
      {R"({"event":"INSERT","schema":"public","table":"t"})", binding(Event::insert)},
      {R"({"event":"*","id":17,"schema":"public","table":"t"})", binding(Event::all, "t", std::nullopt, 17)},
      {R"({"event":"DELETE","filter":"a=eq.b","id":-4,"schema":"s"})",
       binding(Event::delete_, std::nullopt, "a=eq.b", -4, "s")},
      {R"({"event":null,"id":1,"schema":"public"})", binding(std::nullopt, std::nullopt, std::nullopt, 1)},
      {R"({"event":"UPDATE","id":9223372036854775807,"schema":"public","table":"t"})",
       binding(Event::update, "t", std::nullopt, INT64_MAX)},
  };
  for (const auto& [json, config] : cases) {
    SCOPED_TRACE(json);
    EXPECT_EQ(text(config.toJSON()), json);
    // A binding with id 0 writes no "id" and so cannot be decoded, so only the encoding half is
    // checked for it.
    if (config.id != 0) {
      const PostgresJoinConfig decoded = AnyJSON::decoder().decode<PostgresJoinConfig>(json);
      EXPECT_EQ(decoded, config);
      // `==` skips ids, so the id is compared separately to prove it was read.
      EXPECT_EQ(decoded.id, config.id);
    }
  }
  // A missing event key decodes as no event, the same as the explicit null the encoder writes.
  const auto missingEvent = AnyJSON::decoder().decode<PostgresJoinConfig>(R"({"schema":"public","id":2})");
  EXPECT_EQ(missingEvent.event, std::nullopt);
}

// Numbers from the server go through a checked reader: a value that does not fit an int64 is
// refused instead of being cast (which for 1e300 is undefined behaviour).
TEST(PostgresJoinConfig, RefusesMalformedServerBindings) {
  // Event texts are matched exactly: lower-case "insert" and the unknown "TRUNCATE" are
  // dataCorrupted, while a non-string event is typeMismatch. Ids of 2^63, beyond either end of the
  // range, or fractional are dataCorrupted.
  expectRefused<PostgresJoinConfig>({
      {R"({"event":"INSERT","schema":"public"})", Kind::keyNotFound, {"id"}},
      {R"({"event":"insert","schema":"public","id":1})", Kind::dataCorrupted, {"event"}},
      {R"({"event":"TRUNCATE","schema":"public","id":1})", Kind::dataCorrupted, {"event"}},
      {R"({"event":1,"schema":"public","id":1})", Kind::typeMismatch, {"event"}},
      {R"({"event":"*","id":1})", Kind::keyNotFound, {"schema"}},
      {R"({"event":"*","schema":"public","id":1e300})", Kind::dataCorrupted, {"id"}},
      {R"({"event":"*","schema":"public","id":-1e300})", Kind::dataCorrupted, {"id"}},
      {R"({"event":"*","schema":"public","id":9223372036854775808})", Kind::dataCorrupted, {"id"}},
      {R"({"event":"*","schema":"public","id":1.5})", Kind::dataCorrupted, {"id"}},
      {R"({"event":"*","schema":"public","id":"1"})", Kind::typeMismatch, {"id"}},
      {R"({"event":"*","schema":"public","id":null})", Kind::valueNotFound, {"id"}},
      {R"({"event":"*","schema":"public","table":5,"id":1})", Kind::typeMismatch, {"table"}},
      {R"([])", Kind::typeMismatch, {}},
  });
}

// `checkedInt64` accepts a double only if it is whole and within int64. -0.0 gives 0, and
// -9223372036854775808.0 is exactly -2^63, so it gives INT64_MIN. 9223372036854775808.0 is 2^63,
// one past INT64_MAX, so it throws.
TEST(JSONFieldReader, AcceptsWholeDoublesInsideTheRange) {
  const std::vector<std::pair<AnyJSON, std::int64_t>> cases = {
      {AnyJSON(2.0), 2}, {AnyJSON(-9223372036854775808.0), INT64_MIN}, {AnyJSON(-0.0), 0}};
  for (const auto& [value, expected] : cases) {
    SCOPED_TRACE(value.description());
    EXPECT_EQ(checkedInt64(value, {}), expected);
  }
  EXPECT_THROW(checkedInt64(AnyJSON(9223372036854775808.0), {}), core::DecodingError);
}

// `matches` is the registry's one-sided test: the left side is the listener's binding, the
// right side the server's.
TEST(PostgresJoinConfig, MatchesIsOneSidedOnTheEvent) {
  // An asked event matches the same event or a server "*", but an asked "*" does not match a
  // specific server event. An asked binding with no event matches only "*" or no event on the
  // server. Table, filter and schema must be equal exactly (case counts: "T" against "t" fails),
  // and the server's id is ignored.
  const std::vector<std::tuple<PostgresJoinConfig, PostgresJoinConfig, bool>> cases = {
      {binding(Event::insert), binding(Event::all, "t", std::nullopt, 5), true},
      {binding(Event::all), binding(Event::insert, "t", std::nullopt, 5), false},
      {binding(Event::insert), binding(Event::insert, "t", std::nullopt, 5), true},
      {binding(Event::insert), binding(Event::update), false},
      {binding(Event::insert), binding(std::nullopt), false},
      {binding(std::nullopt), binding(Event::all), true},
      {binding(std::nullopt), binding(Event::all, "u"), false},
      {binding(std::nullopt), binding(std::nullopt, "t", std::nullopt, 8), true},
      {binding(Event::all, "t", "a=eq.1"), binding(Event::all, "t"), false},
      {binding(Event::all, "t"), binding(Event::all, "t", "a=eq.1"), false},
      {binding(Event::all, std::nullopt), binding(Event::all, "t"), false},
      {binding(Event::all, "t", std::nullopt, 0, "a"), binding(Event::all, "t", std::nullopt, 0, "b"), false},
      {binding(Event::all, "T"), binding(Event::all, "t"), false},
  };
  for (const auto& [asked, server, expected] : cases) {
    SCOPED_TRACE(text(asked.toJSON()) + " against " + text(server.toJSON()));
    EXPECT_EQ(asked.matches(server), expected);
  }
}

// The plain == backs the hash, so it must be symmetric and equal values must hash alike; the
// one-sided match cannot be.
TEST(PostgresJoinConfig, EqualityIsSymmetricAndConsistentWithHash) {
  // The list pairs bindings that differ in only one field, so every field's effect on equality is
  // tested against the first binding.
  const std::vector<PostgresJoinConfig> configs = {
      binding(Event::insert), binding(Event::all), binding(std::nullopt), binding(Event::insert, std::nullopt),
      binding(Event::insert, "t", "f"), binding(Event::insert, "t", std::nullopt, 0, "other"),
      binding(Event::insert, "t", std::nullopt, 42)};
  for (const auto& a : configs) {
    for (const auto& b : configs) {
      // Every ordered pair is checked, including each binding against itself.
      EXPECT_EQ(a == b, b == a);
      if (a == b) {
        EXPECT_EQ(std::hash<PostgresJoinConfig>{}(a), std::hash<PostgresJoinConfig>{}(b));
      }
    }
  }
  // Built from all seven bindings, so the duplicate must be folded by `==` and the hash together.
  const std::unordered_set<PostgresJoinConfig> set(configs.begin(), configs.end());
  EXPECT_EQ(set.size(), configs.size() - 1);  // the id-42 binding equals the first one
  // The lookup uses a fresh binding with id 0, so it finds the stored one only by the non-id
  // fields.
  EXPECT_EQ(set.count(binding(Event::insert)), 1U);
  EXPECT_EQ(set.count(binding(Event::update)), 0U);
}

}  // namespace
}  // namespace pelk::realtime
