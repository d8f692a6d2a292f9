/*
 * Maps each push status to its wire name and back; parsing compares against toString, so both
 * directions share one naming.
 */
#include "Sources/Realtime/PushStatus.h"

namespace pelk::realtime {

std::string_view toString(PushStatus status) noexcept {
  switch (status) {
    case PushStatus::ok: return "ok";
    case PushStatus::error: return "error";
    case PushStatus::timeout: return "timeout";
  }
  // Only a value outside the three enumerators gets here.
  return "error";
}

std::optional<PushStatus> pushStatusFromString(std::string_view text) noexcept {
  for (PushStatus status : {PushStatus::ok, PushStatus::error, PushStatus::timeout}) {
    if (toString(status) == text) return status;
  }
  return std::nullopt;
}

}  // namespace pelk::realtime
