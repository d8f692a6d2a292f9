#include "Sources/Realtime/RealtimeChannelV2.h"

namespace pelk::realtime {

// Placeholder bodies: broadcast and presence sending are being written on their own branch.

core::awaitable<void> RealtimeChannelV2::broadcast(std::string, helpers::JSONObject) { co_return; }
core::awaitable<void> RealtimeChannelV2::httpSend(std::string, helpers::JSONObject, std::optional<double>) {
  co_return;
}
core::awaitable<void> RealtimeChannelV2::track(helpers::JSONObject) { co_return; }
core::awaitable<void> RealtimeChannelV2::untrack() { co_return; }

}  // namespace pelk::realtime
