#pragma once

#include <string_view>

namespace pelk::core {

// The log types of the original platform's unified log. `notice` is its "default" type (the
// name `default` is taken by the language); the library logger maps its warnings to it.
enum class LogLevel { debug, info, notice, error, fault };

// "DEBUG", "INFO", "NOTICE", "ERROR", "FAULT": the level as the standard-error line shows it.
std::string_view logLevelName(LogLevel level) noexcept;

// The syslog priority journald files the level under: debug 7, info 6, notice 5, error 3,
// fault 2 (critical).
int logLevelPriority(LogLevel level) noexcept;

}  // namespace pelk::core
