/*
 * Turns a connection status into the fixed word that names it.
 */
#include "Sources/Realtime/RealtimeClientStatus.h"

namespace pelk::realtime {

std::string_view description(RealtimeClientStatus status) noexcept {
  switch (status) {
    case RealtimeClientStatus::disconnected: return "Disconnected";
    case RealtimeClientStatus::connecting: return "Connecting";
    case RealtimeClientStatus::connected: return "Connected";
  }
  // Reached only by a value outside the three enumerators, which then reads as disconnected.
  return "Disconnected";
}

}  // namespace pelk::realtime
