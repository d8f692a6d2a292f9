#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Sources/Helpers/AnyJSON.h"
#include "Sources/Realtime/JSONRecordSerializer.h"
#include "Sources/Realtime/RealtimeJoinConfig.h"

namespace pelk::realtime {

// The payload of a channel's "phx_join": what the channel wants from the server, its access
// token and the client's version text. A plain value with field equality; optional fields are
// left out when absent (so a channel without a token sends no "access_token" key).
struct RealtimeJoinPayload {
  RealtimeJoinConfig config;
  std::optional<std::string> accessToken;
  std::optional<std::string> version;

  helpers::JSONObject toJSON() const;
  // Throws core::DecodingError: not an object, "config" missing or not a join configuration, a
  // present "access_token" or "version" that is not a string (null counts as absent).
  static RealtimeJoinPayload fromJSON(const helpers::AnyJSON& value, std::vector<std::string> codingPath = {});

  friend bool operator==(const RealtimeJoinPayload&, const RealtimeJoinPayload&) = default;
};

}  // namespace pelk::realtime

template <>
struct std::hash<pelk::realtime::RealtimeJoinPayload> {
  std::size_t operator()(const pelk::realtime::RealtimeJoinPayload& value) const noexcept;
};

// So the channel can build its join payload with JSONObject::from.
template <>
struct nlohmann::adl_serializer<pelk::realtime::RealtimeJoinPayload>
    : pelk::realtime::JSONRecordSerializer<pelk::realtime::RealtimeJoinPayload> {};
