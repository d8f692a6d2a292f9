/*
 * Compares an event name exactly, and case-sensitively, with each of the five lifecycle names; any
 * other name is not a lifecycle event.
 */
#include "Sources/Realtime/OlderClient/ChannelEvent.h"

#include <array>

namespace pelk::realtime::older {

bool ChannelEvent::isLifecycleEvent(std::string_view event) noexcept {
  constexpr std::array<std::string_view, 5> lifecycle = {join, leave, reply, error, close};
  for (std::string_view name : lifecycle) {
    if (name == event) return true;
  }
  return false;
}

}  // namespace pelk::realtime::older
