#pragma once

#include <optional>
#include <string>

#include "Sources/Realtime/OlderClient/Delegated.h"
#include "Sources/Realtime/OlderClient/RealtimeMessage.h"

namespace pelk::realtime::older {

// What a Presence needs of the channel whose presence it keeps: to hear the channel's presence
// state and diff messages, and to know which join of the channel is the current one (a state
// message belongs to the join it arrived under). The channel class implements it; tests put a
// scripted channel in its place.
//
// Thread-safety: called on the client's strand, where the channel delivers its messages.
class PresenceChannel {
 public:
  virtual ~PresenceChannel() = default;

  // The ref of the channel's current join; none before its first join.
  virtual std::optional<std::string> joinRef() const = 0;
  // From now on, hands every message of `event` (exact name, any payload) the channel
  // dispatches to `callback`. The callback is bound weakly to its owner, so the channel may keep
  // it past the owner's life: once the owner is gone it does nothing.
  virtual void addPresenceListener(const std::string& event, Delegated<RealtimeMessage> callback) = 0;
};

}  // namespace pelk::realtime::older
