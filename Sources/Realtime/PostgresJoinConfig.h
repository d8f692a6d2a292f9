#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "Sources/Helpers/AnyJSON.h"
#include "Sources/Realtime/JSONRecordSerializer.h"
#include "Sources/Realtime/PostgresChangeEvent.h"

namespace pelk::realtime {

// One postgres-change binding: what a channel asks the server for when it joins, and what the
// server answers with (then carrying its own id).
//
// Two comparisons: `==` is plain field equality without the id (symmetric, backs std::hash);
// `matches` is the one-sided test the listener registry routes by, where a binding asked about
// accepts a server binding for every event ("*"). The two differ only in the events.
struct PostgresJoinConfig {
  std::optional<PostgresChangeEvent> event;
  std::string schema;
  std::optional<std::string> table;
  std::optional<std::string> filter;
  std::int64_t id = 0;

  // True when this binding (the one asked about) is served by `other`: schema, table and filter
  // equal, and the events both absent, equal, or `other`'s event is `all` (which serves an absent
  // event too). A present event never matches an absent one. Not symmetric: INSERT matches "*",
  // "*" does not match INSERT. The id is ignored.
  bool matches(const PostgresJoinConfig& other) const;

  // Field equality over event, schema, table and filter; the id is ignored.
  friend bool operator==(const PostgresJoinConfig& a, const PostgresJoinConfig& b);

  // "event" always (its text, or null), "schema", then "table", "filter" when present and "id"
  // when not 0.
  helpers::JSONObject toJSON() const;
  // Throws core::DecodingError: "schema" or "id" missing, "event" neither null nor one of the
  // four texts, a number that is no 64-bit integer. `codingPath` is where the value sits inside
  // a larger one.
  static PostgresJoinConfig fromJSON(const helpers::AnyJSON& value, std::vector<std::string> codingPath = {});
};

}  // namespace pelk::realtime

// Consistent with == (schema, table, filter, event; never the id).
template <>
struct std::hash<pelk::realtime::PostgresJoinConfig> {
  std::size_t operator()(const pelk::realtime::PostgresJoinConfig& config) const noexcept;
};

template <>
struct nlohmann::adl_serializer<pelk::realtime::PostgresJoinConfig>
    : pelk::realtime::JSONRecordSerializer<pelk::realtime::PostgresJoinConfig> {};
