/*
 * Maps a transport's close code to a CloseStatus and decides from that status whether the client
 * reconnects. Once the status is abnormal, it stays abnormal through the close code that follows.
 */
#include "Sources/Realtime/OlderClient/CloseStatus.h"

#include "Sources/Realtime/OlderClient/CloseCode.h"

namespace pelk::realtime::older {

CloseStatus closeStatusFromCode(int code) noexcept {
  switch (code) {
    // The case labels are the constexpr raw values, so only 999 and 1001 are singled out; 1000 and
    // any other code, such as 4000, fall to clean.
    case rawValue(CloseCode::abnormal):
      return CloseStatus::abnormal;
    case rawValue(CloseCode::goingAway):
      return CloseStatus::temporary;
    default:
      return CloseStatus::clean;
  }
}

bool shouldReconnect(CloseStatus status) noexcept {
  return status == CloseStatus::unknown || status == CloseStatus::abnormal;
}

CloseStatus updatedCloseStatus(CloseStatus current, int code) noexcept {
  // Example: a forced close leaves abnormal, the transport then reports 1000, and the status stays
  // abnormal, so shouldReconnect still says yes.
  if (current == CloseStatus::abnormal) return current;
  return closeStatusFromCode(code);
}

std::string_view toString(CloseStatus status) noexcept {
  switch (status) {
    case CloseStatus::unknown:
      return "unknown";
    case CloseStatus::clean:
      return "clean";
    case CloseStatus::abnormal:
      return "abnormal";
    case CloseStatus::temporary:
      return "temporary";
  }
  // Reached only for a value outside the enumerators.
  return "unknown";
}

}  // namespace pelk::realtime::older
