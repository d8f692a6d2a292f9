#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Sources/Helpers/AnyJSON.h"
#include "Sources/Realtime/JSONRecordSerializer.h"

namespace pelk::realtime {

// Which earlier broadcasts a joining channel wants played back: those since a time (the
// server's milliseconds), at most `limit` of them. A plain value with field equality.
struct ReplayOption {
  std::int64_t since = 0;
  std::optional<std::int64_t> limit;

  // {"since": ..., "limit": ...}, "limit" only when present.
  helpers::JSONObject toJSON() const;
  // Throws core::DecodingError: not an object, "since" missing or not a 64-bit integer, "limit"
  // present but not one. `codingPath` is where the value sits inside a larger one.
  static ReplayOption fromJSON(const helpers::AnyJSON& value, std::vector<std::string> codingPath = {});

  friend bool operator==(const ReplayOption&, const ReplayOption&) = default;
};

}  // namespace pelk::realtime

template <>
struct std::hash<pelk::realtime::ReplayOption> {
  std::size_t operator()(const pelk::realtime::ReplayOption& value) const noexcept;
};

template <>
struct nlohmann::adl_serializer<pelk::realtime::ReplayOption>
    : pelk::realtime::JSONRecordSerializer<pelk::realtime::ReplayOption> {};
