/*
 * Maps each listen type to its wire name and back. The reverse lookup tries the three types in
 * turn against the exact text, so a name read back gives the same type.
 */
#include "Sources/Realtime/OlderClient/RealtimeListenTypes.h"

namespace pelk::realtime::older {

std::string_view toString(RealtimeListenTypes type) noexcept {
  switch (type) {
    case RealtimeListenTypes::postgresChanges:
      return "postgres_changes";
    case RealtimeListenTypes::broadcast:
      return "broadcast";
    case RealtimeListenTypes::presence:
      return "presence";
  }
  // Reached only for a value outside the three enumerators, such as one cast from an integer.
  return "";
}

std::optional<RealtimeListenTypes> realtimeListenTypesFromString(std::string_view text) noexcept {
  for (auto type : {RealtimeListenTypes::postgresChanges, RealtimeListenTypes::broadcast, RealtimeListenTypes::presence}) {
    if (toString(type) == text) return type;
  }
  return std::nullopt;
}

}  // namespace pelk::realtime::older
