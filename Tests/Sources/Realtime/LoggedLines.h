#pragma once

#include <string>
#include <vector>

#include "Sources/Helpers/LibraryLogLevel.h"
#include "Tests/Sources/Helpers/RecordingLogger.h"

namespace pelk::realtime::test {

// The texts `logger` has recorded so far, in the order logged: what the realtime fixtures read
// their logs through. Safe while other threads log (a copy of the records is read).
inline std::vector<std::string> loggedLines(const helpers::RecordingLogger& logger) {
  std::vector<std::string> lines;
  for (const auto& record : logger.records()) lines.push_back(record.message);
  return lines;
}

// Only the texts logged at `level`.
inline std::vector<std::string> loggedLines(const helpers::RecordingLogger& logger, helpers::LibraryLogLevel level) {
  std::vector<std::string> lines;
  for (const auto& record : logger.records()) {
    if (record.level == level) lines.push_back(record.message);
  }
  return lines;
}

}  // namespace pelk::realtime::test
