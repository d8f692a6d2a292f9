#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "Sources/Helpers/AnyJSON.h"
#include "Sources/Helpers/LibraryLogLevel.h"

namespace pelk::helpers {

// One library log record. Coded under its field names, all required.
struct LibraryLogMessage {
  // The module that logged: fileID up to its first "/".
  std::string system;
  LibraryLogLevel level = LibraryLogLevel::verbose;
  std::string message;
  std::string fileID;
  std::string function;
  std::uint64_t line = 0;
  // Seconds since 1970-01-01 00:00 UTC when the record was made.
  double timestamp = 0;
  JSONObject additionalContext;

  // One line, "2024-05-01T12:30:45.123 [debug] [Realtime] [Realtime/RealtimeClientV2.connect:42]
  // text", and, when there is a context, a second line "context: " with the context as
  // ["key": value, ...].
  std::string description() const;

  friend bool operator==(const LibraryLogMessage&, const LibraryLogMessage&) = default;
};

void to_json(nlohmann::json& json, const LibraryLogMessage& message);
void from_json(const nlohmann::json& json, LibraryLogMessage& message);

}  // namespace pelk::helpers
