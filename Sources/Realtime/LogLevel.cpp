/*
 * Maps log levels to their lower-case texts and back. Parsing tries each level's text in turn, so
 * the two directions cannot drift apart.
 */
#include "Sources/Realtime/LogLevel.h"

namespace pelk::realtime {

std::string_view toString(LogLevel level) noexcept {
  switch (level) {
    case LogLevel::info: return "info";
    case LogLevel::warn: return "warn";
    case LogLevel::error: return "error";
  }
  return "error";
}

std::optional<LogLevel> logLevelFromString(std::string_view text) noexcept {
  for (LogLevel level : {LogLevel::info, LogLevel::warn, LogLevel::error}) {
    if (toString(level) == text) return level;
  }
  return std::nullopt;
}

}  // namespace pelk::realtime
