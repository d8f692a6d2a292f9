#include "Sources/Realtime/PushV2.h"

namespace pelk::realtime {

// Placeholder bodies: the push is being written on its own branch.

PushV2::PushV2(std::weak_ptr<RealtimeChannelProtocol> channel, RealtimeMessageV2 message)
    : channel_(std::move(channel)), message_(std::move(message)) {}

core::awaitable<PushStatus> PushV2::send() { co_return PushStatus::ok; }

void PushV2::didReceive(PushStatus) {}

}  // namespace pelk::realtime
