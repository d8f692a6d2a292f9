#pragma once

#include <optional>
#include <string_view>

namespace pelk::realtime {

// The server's log level for one connection, sent as the "log_level" query item.
enum class LogLevel { info, warn, error };

// "info", "warn", "error".
std::string_view toString(LogLevel level) noexcept;
// Exact texts only: "INFO" is no level.
std::optional<LogLevel> logLevelFromString(std::string_view text) noexcept;

}  // namespace pelk::realtime
