#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "Sources/Helpers/AnyJSON.h"
#include "Sources/Realtime/PostgresJoinConfig.h"

// The payload of a channel's "phx_join": what the channel wants from the server. Plain values
// with field equality; each encodes as a JSON object in which optional fields are left out when
// absent (so a channel without a token sends no "access_token" key).

namespace pelk::realtime {

struct ReplayOption {
  std::int64_t since = 0;
  std::optional<std::int64_t> limit;

  helpers::JSONObject toJSON() const;
  friend bool operator==(const ReplayOption&, const ReplayOption&) = default;
};

struct BroadcastJoinConfig {
  bool acknowledgeBroadcasts = false;
  bool receiveOwnBroadcasts = false;
  std::optional<ReplayOption> replay;

  helpers::JSONObject toJSON() const;
  friend bool operator==(const BroadcastJoinConfig&, const BroadcastJoinConfig&) = default;
};

struct PresenceJoinConfig {
  std::string key;
  bool enabled = false;

  helpers::JSONObject toJSON() const;
  friend bool operator==(const PresenceJoinConfig&, const PresenceJoinConfig&) = default;
};

struct RealtimeJoinConfig {
  BroadcastJoinConfig broadcast;
  PresenceJoinConfig presence;
  std::vector<PostgresJoinConfig> postgresChanges;
  bool isPrivate = false;

  helpers::JSONObject toJSON() const;
  // Bindings compare with their plain ==, never the one-sided match.
  friend bool operator==(const RealtimeJoinConfig&, const RealtimeJoinConfig&) = default;
};

struct RealtimeJoinPayload {
  RealtimeJoinConfig config;
  std::optional<std::string> accessToken;
  std::optional<std::string> version;

  helpers::JSONObject toJSON() const;
  friend bool operator==(const RealtimeJoinPayload&, const RealtimeJoinPayload&) = default;
};

}  // namespace pelk::realtime

template <>
struct std::hash<pelk::realtime::ReplayOption> {
  std::size_t operator()(const pelk::realtime::ReplayOption& value) const noexcept;
};
template <>
struct std::hash<pelk::realtime::BroadcastJoinConfig> {
  std::size_t operator()(const pelk::realtime::BroadcastJoinConfig& value) const noexcept;
};
template <>
struct std::hash<pelk::realtime::PresenceJoinConfig> {
  std::size_t operator()(const pelk::realtime::PresenceJoinConfig& value) const noexcept;
};
template <>
struct std::hash<pelk::realtime::RealtimeJoinConfig> {
  std::size_t operator()(const pelk::realtime::RealtimeJoinConfig& value) const noexcept;
};
template <>
struct std::hash<pelk::realtime::RealtimeJoinPayload> {
  std::size_t operator()(const pelk::realtime::RealtimeJoinPayload& value) const noexcept;
};

// So the channel can build its join payload with JSONObject::from.
template <>
struct nlohmann::adl_serializer<pelk::realtime::RealtimeJoinPayload> {
  static void to_json(nlohmann::json& json, const pelk::realtime::RealtimeJoinPayload& payload);
};
