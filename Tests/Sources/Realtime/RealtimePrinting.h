#pragma once

#include <ostream>

#include "Sources/Realtime/PostgresJoinConfig.h"
#include "Sources/Realtime/RealtimeMessageV2.h"

namespace pelk::realtime {

// Readable GoogleTest failure messages: the records as their JSON text.
inline void PrintTo(const RealtimeMessageV2& message, std::ostream* out) { *out << message.encode(); }
inline void PrintTo(const PostgresJoinConfig& config, std::ostream* out) {
  *out << helpers::AnyJSON(config.toJSON()).description();
}

}  // namespace pelk::realtime
