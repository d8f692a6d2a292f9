#pragma once

#include <string_view>

namespace pelk::realtime::older {

// The fixed event names of the channel protocol as the older client speaks it. The server matches
// them exactly, so they live in one place. A namespace of constants: it has no instances.
struct ChannelEvent {
  ChannelEvent() = delete;

  static constexpr std::string_view join = "phx_join";
  static constexpr std::string_view leave = "phx_leave";
  static constexpr std::string_view close = "phx_close";
  static constexpr std::string_view error = "phx_error";
  static constexpr std::string_view reply = "phx_reply";
  static constexpr std::string_view system = "system";
  static constexpr std::string_view broadcast = "broadcast";
  static constexpr std::string_view accessToken = "access_token";
  static constexpr std::string_view presence = "presence";
  static constexpr std::string_view presenceDiff = "presence_diff";
  static constexpr std::string_view presenceState = "presence_state";
  static constexpr std::string_view postgresChanges = "postgres_changes";
  static constexpr std::string_view heartbeat = "heartbeat";

  // The events of a channel's own life ("phx_join", "phx_leave", "phx_reply", "phx_error",
  // "phx_close"): only these are tied to one join of a channel, so only these are dropped when
  // they carry the join reference of an earlier join.
  static bool isLifecycleEvent(std::string_view event) noexcept;
};

}  // namespace pelk::realtime::older
