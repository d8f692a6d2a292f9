#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "Sources/Helpers/AnyJSON.h"
#include "Sources/Realtime/JSONRecordSerializer.h"

namespace pelk::realtime {

// A channel's presence wishes at join: the key it is known by and whether presence is on. A
// plain value with field equality.
struct PresenceJoinConfig {
  std::string key;
  bool enabled = false;

  // {"key": ..., "enabled": ...}, both always.
  helpers::JSONObject toJSON() const;
  // Throws core::DecodingError: not an object, "key" missing or not a string, "enabled" missing
  // or not a boolean.
  static PresenceJoinConfig fromJSON(const helpers::AnyJSON& value, std::vector<std::string> codingPath = {});

  friend bool operator==(const PresenceJoinConfig&, const PresenceJoinConfig&) = default;
};

}  // namespace pelk::realtime

template <>
struct std::hash<pelk::realtime::PresenceJoinConfig> {
  std::size_t operator()(const pelk::realtime::PresenceJoinConfig& value) const noexcept;
};

template <>
struct nlohmann::adl_serializer<pelk::realtime::PresenceJoinConfig>
    : pelk::realtime::JSONRecordSerializer<pelk::realtime::PresenceJoinConfig> {};
