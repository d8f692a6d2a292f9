/*
 * Maps change kinds to their wire texts and back; parsing tries the four kinds in turn against
 * toString, so the two directions always agree.
 */
#include "Sources/Realtime/PostgresChangeEvent.h"

namespace pelk::realtime {

std::string_view toString(PostgresChangeEvent event) noexcept {
  switch (event) {
    case PostgresChangeEvent::insert: return "INSERT";
    case PostgresChangeEvent::update: return "UPDATE";
    case PostgresChangeEvent::delete_: return "DELETE";
    case PostgresChangeEvent::all: return "*";
  }
  // Reached only for a value outside the enumerators, such as one made by a cast; it reads as "*".
  return "*";
}

std::optional<PostgresChangeEvent> postgresChangeEventFromString(std::string_view text) noexcept {
  for (PostgresChangeEvent event : {PostgresChangeEvent::insert, PostgresChangeEvent::update,
                                    PostgresChangeEvent::delete_, PostgresChangeEvent::all}) {
    if (toString(event) == text) return event;
  }
  return std::nullopt;
}

}  // namespace pelk::realtime
