#pragma once

namespace pelk::realtime {

// What became of a heartbeat: sent, answered ok or with an error, unanswered by the next beat,
// or not sent because the client is not connected.
enum class HeartbeatStatus { sent, ok, error, timeout, disconnected };

}  // namespace pelk::realtime
