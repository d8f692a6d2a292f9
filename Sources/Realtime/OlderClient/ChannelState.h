#pragma once

#include <optional>
#include <string_view>

namespace pelk::realtime::older {

// Where one channel of the older client stands. Its text (the case name) is what logs show.
enum class ChannelState { closed, errored, joined, joining, leaving };

// "closed", "errored", "joined", "joining", "leaving".
std::string_view toString(ChannelState state) noexcept;
// Exact and case-sensitive: "Joined" is no state.
std::optional<ChannelState> channelStateFromString(std::string_view text) noexcept;

}  // namespace pelk::realtime::older
