#pragma once

#include <string_view>

namespace pelk::realtime {

// The state of a client's connection, as its status subject reports it.
enum class RealtimeClientStatus { disconnected, connecting, connected };

// "Disconnected", "Connecting", "Connected".
std::string_view description(RealtimeClientStatus status) noexcept;

}  // namespace pelk::realtime
