#pragma once

#include <optional>
#include <string_view>

namespace pelk::realtime::older {

// The kinds of message a channel sends and listens to; the text is the wire's event name.
enum class RealtimeListenTypes { postgresChanges, broadcast, presence };

// "postgres_changes", "broadcast", "presence".
std::string_view toString(RealtimeListenTypes type) noexcept;
// Exact and case-sensitive; any other text is none.
std::optional<RealtimeListenTypes> realtimeListenTypesFromString(std::string_view text) noexcept;

}  // namespace pelk::realtime::older
