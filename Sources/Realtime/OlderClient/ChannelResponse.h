#pragma once

namespace pelk::realtime::older {

// The outcome of a channel's send: acknowledged (or not waited for), no answer in time, or
// refused.
enum class ChannelResponse { ok, timedOut, error };

}  // namespace pelk::realtime::older
