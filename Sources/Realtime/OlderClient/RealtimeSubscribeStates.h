#pragma once

namespace pelk::realtime::older {

// What a channel's subscribe callback is told: the join was confirmed, the server never
// answered, the channel closed, or the server refused or failed it (with an error).
enum class RealtimeSubscribeStates { subscribed, timedOut, closed, channelError };

}  // namespace pelk::realtime::older
