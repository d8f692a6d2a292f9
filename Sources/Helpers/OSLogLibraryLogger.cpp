/*
 * Writes library records to the unified log, mapping each level and checking that it is enabled
 * before rendering the text.
 */
#include "Sources/Helpers/OSLogLibraryLogger.h"

namespace pelk::helpers {

namespace {

core::LogLevel logLevelOf(LibraryLogLevel level) {
  switch (level) {
    case LibraryLogLevel::verbose: return core::LogLevel::info;
    case LibraryLogLevel::debug: return core::LogLevel::debug;
    case LibraryLogLevel::warning: return core::LogLevel::notice;
    case LibraryLogLevel::error: return core::LogLevel::error;
  }
  // Reached only for a value outside the four named cases.
  return core::LogLevel::info;
}

}  // namespace

void OSLogLibraryLogger::log(const LibraryLogMessage& message) const {
  const core::LogLevel level = logLevelOf(message.level);
  // Checked first, so a dropped record never pays for building its description.
  if (!logger.isEnabled(level)) return;
  const std::string text = message.description();
  logger.log(level, "%{public}s", text);
}

}  // namespace pelk::helpers
