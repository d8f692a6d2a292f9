#include "Sources/Realtime/RealtimeChannelV2.h"

namespace pelk::realtime {

// Placeholder bodies: the push is being written on its own branch.

core::awaitable<PushStatus> RealtimeChannelV2::push(std::string, std::optional<std::string>, helpers::JSONObject) {
  co_return PushStatus::ok;
}

}  // namespace pelk::realtime
