#pragma once

#include <concepts>
#include <ostream>

#include "Sources/Realtime/PostgresJoinConfig.h"
#include "Sources/Realtime/RealtimeMessageV2.h"

namespace pelk::realtime {

// Readable GoogleTest failure messages: the records as their JSON text.
inline void PrintTo(const RealtimeMessageV2& message, std::ostream* out) { *out << message.encode(); }
// Every record that encodes itself as a JSON object (the join payload and its parts).
template <class Record>
  requires requires(const Record& record) {
    { record.toJSON() } -> std::same_as<helpers::JSONObject>;
  }
void PrintTo(const Record& record, std::ostream* out) {
  *out << helpers::AnyJSON(record.toJSON()).description();
}

}  // namespace pelk::realtime
