/*
 * Maps each log level to its standard-error name and its syslog priority.
 */
#include "Platform/Core/LogLevel.h"

namespace pelk::core {

std::string_view logLevelName(LogLevel level) noexcept {
  switch (level) {
    case LogLevel::debug:
      return "DEBUG";
    case LogLevel::info:
      return "INFO";
    case LogLevel::notice:
      return "NOTICE";
    case LogLevel::error:
      return "ERROR";
    case LogLevel::fault:
      return "FAULT";
  }
  // Reached only for a value outside the enumerators, such as a cast integer, which is then
  // treated as info.
  return "INFO";
}

int logLevelPriority(LogLevel level) noexcept {
  switch (level) {
    case LogLevel::debug:
      return 7;
    case LogLevel::info:
      return 6;
    case LogLevel::notice:
      return 5;
    case LogLevel::error:
      return 3;
    case LogLevel::fault:
      return 2;
  }
  return 6;
}

}  // namespace pelk::core
