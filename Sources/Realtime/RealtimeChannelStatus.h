#pragma once

namespace pelk::realtime {

// The state of one channel's subscription.
enum class RealtimeChannelStatus { unsubscribed, subscribing, subscribed, unsubscribing };

}  // namespace pelk::realtime
