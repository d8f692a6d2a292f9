#pragma once

#include <map>
#include <optional>
#include <string>

#include "Sources/Realtime/OlderClient/Delegated.h"
#include "Sources/Realtime/OlderClient/RealtimeMessage.h"

namespace pelk::realtime::older {

// One listener of a channel: the event type it listens to, the filter it was registered with
// and the callback. A postgres-changes binding also carries the id the server gave it when the
// join was confirmed; incoming changes name the ids they are for.
//
// A plain value; the channel keeps its bindings behind a lock and calls them outside it.
struct Binding {
  // The event type, lower-cased.
  std::string type;
  // The map form of the ChannelFilter it was registered with.
  std::map<std::string, std::string> filter;
  Delegated<RealtimeMessage, void> callback;
  // The server's id of a postgres-changes binding, as decimal text; none until a join confirms it.
  std::optional<std::string> id;
};

}  // namespace pelk::realtime::older
