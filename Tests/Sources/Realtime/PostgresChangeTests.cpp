/*
 * Tests how postgres_changes messages decode into a PostgresChange and how RealtimePostgresFilter
 * renders as text. Each decoding test builds a RealtimeMessageV2 from a JSON payload with
 * changeMessage. It then checks the decoded ids, the action and its columns and raw message, or
 * the error a malformed payload raises. The filter test compares filter.value() with the expected
 * "column=operator.value" text.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "Platform/Core/DecodingError.h"
#include "Platform/Core/UUID.h"
#include "Sources/Helpers/AnyJSON.h"
#include "Sources/Realtime/PostgresAction.h"
#include "Sources/Realtime/RealtimeError.h"
#include "Sources/Realtime/RealtimePostgresFilter.h"
#include "Tests/Sources/Realtime/RealtimePrinting.h"

namespace pelk::realtime {
namespace {

using helpers::AnyJSON;
using helpers::JSONObject;

// Builds a message with no join ref, ref "9", topic "realtime:t" and event "postgres_changes". The
// payload text must parse to a JSON object, because the objectValue() result is dereferenced.
RealtimeMessageV2 changeMessage(const std::string& payloadText) {
  return RealtimeMessageV2(std::nullopt, "9", "realtime:t", "postgres_changes",
                           *AnyJSON::decoder().decodeValue(payloadText).objectValue());
}

// Both helpers expect well-formed text: the parse result is dereferenced or unwrapped with no
// check.
helpers::Date date(std::string_view text) { return *helpers::Date::fromISO8601(text); }
core::UUID uuid(std::string_view text) { return core::UUID::parse(text).value(); }

// Only integer elements of "ids" are kept, in their order. Strings, fractions and objects are
// dropped, and a non-array or null yields no ids. For example, [3,"4",5.5,7] gives {3,7}, and the
// int64 maximum and -1 survive.
TEST(PostgresChange, TakesOnlyIntegerIdsInOrder) {
  const std::vector<std::pair<std::string, std::vector<std::int64_t>>> cases = {
      {R"([3,"4",5.5,7])", {3, 7}},
      {R"([])", {}},
      {R"("3")", {}},
      {R"(null)", {}},
      {R"([9223372036854775807,-1,{"id":2}])", {INT64_MAX, -1}},
  };
  for (const auto& [ids, expected] : cases) {
    SCOPED_TRACE(ids);
    // The ids text is spliced into a fixed, valid INSERT body, so only the ids vary between cases.
    const auto change = decodePostgresChange(changeMessage(
        R"({"ids":)" + ids +
        R"(,"data":{"type":"INSERT","columns":[],"commit_timestamp":"2024-01-02T03:04:05.678Z"}})"));
    EXPECT_EQ(change.ids, expected);
  }
}

// The event type decides which record fills the action. An INSERT with a null record and an UPDATE
// with no old_record get empty objects.
TEST(PostgresChange, TypeSelectsTheRecordAndMissingRecordsAreEmpty) {
  const std::string columns = R"("columns":[{"name":"id","type":"int8"}],"commit_timestamp":"2024-01-02T03:04:05.678Z")";
  const std::vector<Column> expectedColumns = {{"id", "int8"}};
  const helpers::Date when = date("2024-01-02T03:04:05.678Z");

  const auto insert = changeMessage(R"({"data":{"type":"INSERT","record":null,)" + columns + "}}");
  const auto update = changeMessage(R"({"data":{"type":"UPDATE","record":{"id":1},)" + columns + "}}");
  // The DELETE carries both old_record and record to show that its record comes from old_record
  // and {"x":1} is ignored.
  const auto remove = changeMessage(R"({"data":{"type":"DELETE","old_record":{"id":2},"record":{"x":1},)" + columns + "}}");

  const std::vector<std::pair<RealtimeMessageV2, AnyAction>> cases = {
      {insert, AnyAction{InsertAction{expectedColumns, when, {}, insert}}},
      {update, AnyAction{UpdateAction{expectedColumns, when, {{"id", 1}}, {}, update}}},
      {remove, AnyAction{DeleteAction{expectedColumns, when, {{"id", 2}}, remove}}},
  };
  for (const auto& [message, expected] : cases) {
    SCOPED_TRACE(message.encode());
    const AnyAction action = decodePostgresChange(message).action;
    EXPECT_EQ(action, expected);
    // The action keeps the whole message it came from, not just its data object.
    EXPECT_EQ(action.rawMessage(), message);
    EXPECT_EQ(action.columns(), expectedColumns);
  }
  // Actions of different kinds compare unequal, so the EXPECT_EQ above cannot pass through an
  // operator== that accepts anything.
  EXPECT_FALSE(cases[0].second == cases[1].second);
}

TEST(PostgresChange, DecodesRecordsIntoCallerTypes) {
  // A commit_timestamp without fractional seconds or a zone still decodes.
  const auto message = changeMessage(
      R"({"data":{"type":"UPDATE","record":{"n":2},"old_record":{"n":1},"columns":[],"commit_timestamp":"2024-01-02T03:04:05"}})");
  const PostgresChange change = decodePostgresChange(message);
  const auto& update = std::get<UpdateAction>(change.action.action);
  EXPECT_EQ((update.decodeRecord<std::map<std::string, int>>().at("n")), 2);
  EXPECT_EQ((update.decodeOldRecord<std::map<std::string, int>>().at("n")), 1);
  // A record that does not fit the requested type fails with DecodingError rather than a default
  // value.
  EXPECT_THROW(update.decodeRecord<std::vector<int>>(), core::DecodingError);
}

TEST(PostgresChange, MalformedChangesFail) {
  // Each payload pairs with the last key of the coding path where decoding stops. A column lacking
  // "type" ends at "type", and a non-object record ends at "record".
  const std::vector<std::tuple<std::string, std::string>> decodingFailures = {
      {R"({})", "data"},
      {R"({"data":[]})", "data"},
      {R"({"data":{"columns":[],"commit_timestamp":"2024-01-02T03:04:05Z"}})", "type"},
      {R"({"data":{"type":"INSERT","commit_timestamp":"2024-01-02T03:04:05Z"}})", "columns"},
      {R"({"data":{"type":"INSERT","columns":[]}})", "commit_timestamp"},
      {R"({"data":{"type":"INSERT","columns":[],"commit_timestamp":"yesterday"}})", "commit_timestamp"},
      {R"({"data":{"type":"INSERT","columns":[{"name":"a"}],"commit_timestamp":"2024-01-02T03:04:05Z"}})", "type"},
      {R"({"data":{"type":"INSERT","record":[1],"columns":[],"commit_timestamp":"2024-01-02T03:04:05Z"}})", "record"},
  };
  for (const auto& [payload, lastKey] : decodingFailures) {
    SCOPED_TRACE(payload);
    try {
      decodePostgresChange(changeMessage(payload));
      ADD_FAILURE() << "decoded";
    } catch (const core::DecodingError& error) {
      ASSERT_FALSE(error.codingPath().empty());
      EXPECT_EQ(error.codingPath().back(), lastKey);
    }
  }
  // An event type in the wrong case is not a decoding error but a RealtimeError naming the type as
  // received.
  try {
    decodePostgresChange(changeMessage(R"({"data":{"type":"insert","columns":[],"commit_timestamp":"2024-01-02T03:04:05Z"}})"));
    ADD_FAILURE() << "decoded";
  } catch (const RealtimeError& error) {
    EXPECT_EQ(error.errorDescription(), "Unknown event type: insert");
    EXPECT_STREQ(error.what(), "Unknown event type: insert");
  }
  try {
    // A well-shaped but impossible date (month 13) reports the raw text in the debug description.
    decodePostgresChange(changeMessage(R"({"data":{"type":"INSERT","columns":[],"commit_timestamp":"2024-13-02T03:04:05"}})"));
    ADD_FAILURE() << "decoded";
  } catch (const core::DecodingError& error) {
    EXPECT_EQ(error.debugDescription(), "Invalid date format: 2024-13-02T03:04:05");
  }
}

// Strings render as given. Doubles keep at least one decimal digit and switch to an exponent when
// very small or large. Booleans render in lower case and dates in UTC with milliseconds and "Z":
// 05:04+02:00 becomes 03:04Z. UUIDs render in upper case. "in" lists are joined in parentheses
// with no escaping, so "a,b" and "c)" pass through unchanged.
TEST(RealtimePostgresFilter, RendersEachOperatorAndValueKind) {
  using F = RealtimePostgresFilter;
  const std::vector<std::pair<F, std::string>> cases = {
      {F::eq("org_id", "abc"), "org_id=eq.abc"},
      {F::neq("a", std::int64_t{0}), "a=neq.0"},
      {F::gt("a", 1.5), "a=gt.1.5"},
      {F::gte("n", -2), "n=gte.-2"},
      {F::lt("a", 1.0), "a=lt.1.0"},
      {F::lte("a", 1e-05), "a=lte.1e-05"},
      {F::eq("flag", true), "flag=eq.true"},
      {F::eq("flag", false), "flag=eq.false"},
      {F::in("id", {1, 2, 3}), "id=in.(1,2,3)"},
      {F::in("id", {}), "id=in.()"},
      {F::in("s", {"a,b", "c)"}), "s=in.(a,b,c))"},
      {F::eq("at", date("2024-01-02T05:04:05.678+02:00")), "at=eq.2024-01-02T03:04:05.678Z"},
      {F::eq("n", std::int64_t{INT64_MIN}), "n=eq.-9223372036854775808"},
      {F::eq("x", 0.1), "x=eq.0.1"},
      {F::eq("x", 100000.0), "x=eq.100000.0"},
      {F::eq("x", 0.0001), "x=eq.0.0001"},
      {F::eq("x", 1e16), "x=eq.1e+16"},
      {F::eq("x", -0.0), "x=eq.-0.0"},
      // Written in lower case, rendered in upper case as the platform's text.
      {F::eq("id", uuid("e621e1f8-c36c-495a-93fc-0c247a3e6e5f")), "id=eq.E621E1F8-C36C-495A-93FC-0C247A3E6E5F"},
      {F::in("id", {uuid("00000000-0000-0000-0000-000000000000"), uuid("FFFFFFFF-FFFF-4FFF-BFFF-FFFFFFFFFFFF")}),
       "id=in.(00000000-0000-0000-0000-000000000000,FFFFFFFF-FFFF-4FFF-BFFF-FFFFFFFFFFFF)"},
  };
  for (const auto& [filter, expected] : cases) {
    EXPECT_EQ(filter.value(), expected);
  }
}

}  // namespace
}  // namespace pelk::realtime
