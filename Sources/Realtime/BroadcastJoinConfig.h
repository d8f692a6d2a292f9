#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Sources/Helpers/AnyJSON.h"
#include "Sources/Realtime/JSONRecordSerializer.h"
#include "Sources/Realtime/ReplayOption.h"

namespace pelk::realtime {

// A channel's broadcast wishes at join: whether the server acknowledges each broadcast, whether
// the channel hears its own, and an optional replay. A plain value with field equality.
struct BroadcastJoinConfig {
  bool acknowledgeBroadcasts = false;
  bool receiveOwnBroadcasts = false;
  std::optional<ReplayOption> replay;

  // {"ack": ..., "self": ..., "replay": ...}, "replay" only when present.
  helpers::JSONObject toJSON() const;
  // Throws core::DecodingError: not an object, "ack" or "self" missing or not a boolean, a
  // present "replay" that is not a replay option (null counts as absent).
  static BroadcastJoinConfig fromJSON(const helpers::AnyJSON& value, std::vector<std::string> codingPath = {});

  friend bool operator==(const BroadcastJoinConfig&, const BroadcastJoinConfig&) = default;
};

}  // namespace pelk::realtime

template <>
struct std::hash<pelk::realtime::BroadcastJoinConfig> {
  std::size_t operator()(const pelk::realtime::BroadcastJoinConfig& value) const noexcept;
};

template <>
struct nlohmann::adl_serializer<pelk::realtime::BroadcastJoinConfig>
    : pelk::realtime::JSONRecordSerializer<pelk::realtime::BroadcastJoinConfig> {};
