#pragma once

#include <optional>
#include <string>

#include "Sources/Helpers/AnyJSON.h"

namespace pelk::realtime::older {

// How a channel asks to be joined: its presence key, and whether the server echoes the
// channel's own broadcasts back to it and acknowledges each one.
//
// A plain value.
struct RealtimeChannelOptions {
  std::optional<std::string> presenceKey;
  bool broadcastSelf = false;
  bool broadcastAcknowledge = false;

  // The join parameters: {"config": {"presence": {"key": presenceKey or ""},
  // "broadcast": {"ack": broadcastAcknowledge, "self": broadcastSelf}}}.
  helpers::JSONObject params() const;

  friend bool operator==(const RealtimeChannelOptions&, const RealtimeChannelOptions&) = default;
};

}  // namespace pelk::realtime::older
