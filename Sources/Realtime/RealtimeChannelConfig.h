#pragma once

#include "Sources/Realtime/BroadcastJoinConfig.h"
#include "Sources/Realtime/PresenceJoinConfig.h"

namespace pelk::realtime {

// What a channel asks of the server when it joins. The client's channel factory fills it from
// the defaults and the caller's configuration function; the join sets `presence.enabled` from
// the listeners present at that moment. A plain value.
struct RealtimeChannelConfig {
  BroadcastJoinConfig broadcast;
  PresenceJoinConfig presence;
  bool isPrivate = false;

  friend bool operator==(const RealtimeChannelConfig&, const RealtimeChannelConfig&) = default;
};

}  // namespace pelk::realtime
