#include "Sources/Realtime/RealtimeChannelV2.h"

namespace pelk::realtime {

// Placeholder bodies: dispatch is being written on its own branch.

core::awaitable<void> RealtimeChannelV2::onMessage(RealtimeMessageV2) { co_return; }

}  // namespace pelk::realtime
