#pragma once

#include <ostream>

namespace pelk::realtime::older {

// Where a channel transport's connection stands. A transport starts `closed`, becomes
// `connecting` at connect, `open` when the upgrade is accepted, `closing` at disconnect, and
// `closed` again when the connection ends by either side.
enum class ChannelTransportReadyState { connecting, open, closing, closed };

inline const char* toString(ChannelTransportReadyState state) noexcept {
  switch (state) {
    case ChannelTransportReadyState::connecting:
      return "connecting";
    case ChannelTransportReadyState::open:
      return "open";
    case ChannelTransportReadyState::closing:
      return "closing";
    case ChannelTransportReadyState::closed:
      return "closed";
  }
  return "unknown";
}

inline std::ostream& operator<<(std::ostream& out, ChannelTransportReadyState state) { return out << toString(state); }

}  // namespace pelk::realtime::older
