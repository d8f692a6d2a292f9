#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "Sources/Helpers/AnyJSON.h"
#include "Sources/Realtime/BroadcastJoinConfig.h"
#include "Sources/Realtime/JSONRecordSerializer.h"
#include "Sources/Realtime/PostgresJoinConfig.h"
#include "Sources/Realtime/PresenceJoinConfig.h"

namespace pelk::realtime {

// Everything a channel asks of the server at join: broadcast and presence wishes, the
// postgres-change bindings and whether the channel is private. A plain value.
struct RealtimeJoinConfig {
  BroadcastJoinConfig broadcast;
  PresenceJoinConfig presence;
  std::vector<PostgresJoinConfig> postgresChanges;
  bool isPrivate = false;

  // All four keys always; no bindings is [].
  helpers::JSONObject toJSON() const;
  // Throws core::DecodingError: not an object, any of the four keys missing or of the wrong
  // kind, or a binding that does not decode (a binding's "id" is required when read, so one
  // registered with id 0, which leaves "id" out, does not read back).
  static RealtimeJoinConfig fromJSON(const helpers::AnyJSON& value, std::vector<std::string> codingPath = {});

  // Bindings compare with their plain ==, never the one-sided match.
  friend bool operator==(const RealtimeJoinConfig&, const RealtimeJoinConfig&) = default;
};

}  // namespace pelk::realtime

template <>
struct std::hash<pelk::realtime::RealtimeJoinConfig> {
  std::size_t operator()(const pelk::realtime::RealtimeJoinConfig& value) const noexcept;
};

template <>
struct nlohmann::adl_serializer<pelk::realtime::RealtimeJoinConfig>
    : pelk::realtime::JSONRecordSerializer<pelk::realtime::RealtimeJoinConfig> {};
