#pragma once

#include <string_view>

// The event texts the client and its channels put on the wire, and the topic of the
// connection's own heartbeat. The server matches them exactly, so they live in one place.
namespace pelk::realtime::event_name {

inline constexpr std::string_view join = "phx_join";
inline constexpr std::string_view leave = "phx_leave";
inline constexpr std::string_view accessToken = "access_token";
inline constexpr std::string_view heartbeat = "heartbeat";
inline constexpr std::string_view broadcast = "broadcast";
inline constexpr std::string_view presence = "presence";
inline constexpr std::string_view reply = "phx_reply";
inline constexpr std::string_view postgresChanges = "postgres_changes";
inline constexpr std::string_view presenceState = "presence_state";
inline constexpr std::string_view presenceDiff = "presence_diff";
inline constexpr std::string_view system = "system";
inline constexpr std::string_view close = "phx_close";
inline constexpr std::string_view error = "phx_error";

inline constexpr std::string_view heartbeatTopic = "phoenix";

}  // namespace pelk::realtime::event_name
