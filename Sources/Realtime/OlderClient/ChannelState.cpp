/*
 * Converts channel states to the texts of their case names and back. Parsing scans every state and
 * compares its text, so both directions share one set of names.
 */
#include "Sources/Realtime/OlderClient/ChannelState.h"

namespace pelk::realtime::older {

std::string_view toString(ChannelState state) noexcept {
  switch (state) {
    case ChannelState::closed: return "closed";
    case ChannelState::errored: return "errored";
    case ChannelState::joined: return "joined";
    case ChannelState::joining: return "joining";
    case ChannelState::leaving: return "leaving";
  }
  // Reached only by a value outside the enumerators, which then prints as "closed".
  return "closed";
}

std::optional<ChannelState> channelStateFromString(std::string_view text) noexcept {
  for (ChannelState state : {ChannelState::closed, ChannelState::errored, ChannelState::joined, ChannelState::joining,
                             ChannelState::leaving}) {
    if (toString(state) == text) return state;
  }
  return std::nullopt;
}

}  // namespace pelk::realtime::older
