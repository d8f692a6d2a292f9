#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "Platform/Core/LogArgument.h"
#include "Platform/Core/LogFormat.h"
#include "Platform/Core/LogLevel.h"
#include "Platform/Core/LogRecord.h"

namespace pelk::core {

// The unified log: a logger per subsystem and category, e.g. Logger("com.pelk.desktop",
// "AuthManager"). Formats are checked against their arguments at compile time (LogFormat.h).
// Text arguments are private unless marked "%{public}s"; setting PELK_LOG_PRIVATE=1 in the
// environment (read once, at the first message) shows them, for developers only.
//
// Debug messages reach the journal or standard error only when G_MESSAGES_DEBUG names the
// subsystem or "all" (GLib's switch, read once); capture sinks receive them regardless.
//
// A Logger is an immutable value, cheap to copy (one shared pointer); every member may be
// called from any thread.
class Logger {
 public:
  Logger(std::string_view subsystem, std::string_view category);

  const std::string& subsystem() const noexcept;
  const std::string& category() const noexcept;

  // Whether a message at `level` would go anywhere (used to skip building expensive text).
  bool isEnabled(LogLevel level) const noexcept;

  template <class... Args>
  void log(LogLevel level, LogFormat<Args...> format, const Args&... arguments) const {
    if (!isEnabled(level)) return;
    const std::array<LogArgument, sizeof...(Args)> erased{makeLogArgument(arguments)...};
    write(level, format.text(), erased);
  }

  template <class... Args>
  void debug(LogFormat<Args...> format, const Args&... arguments) const {
    log<Args...>(LogLevel::debug, format, arguments...);
  }
  template <class... Args>
  void info(LogFormat<Args...> format, const Args&... arguments) const {
    log<Args...>(LogLevel::info, format, arguments...);
  }
  template <class... Args>
  void notice(LogFormat<Args...> format, const Args&... arguments) const {
    log<Args...>(LogLevel::notice, format, arguments...);
  }
  template <class... Args>
  void error(LogFormat<Args...> format, const Args&... arguments) const {
    log<Args...>(LogLevel::error, format, arguments...);
  }
  template <class... Args>
  void fault(LogFormat<Args...> format, const Args&... arguments) const {
    log<Args...>(LogLevel::fault, format, arguments...);
  }

  // Capture sinks, for tests. A sink receives every message of every logger, on the logging
  // thread, after the message is rendered. A message already being delivered when its sink is
  // removed may still reach it, so a sink should own (share) whatever it touches.
  using SinkId = std::uint64_t;
  static SinkId addSink(LogSink sink);
  static void removeSink(SinkId id);

 private:
  struct Identity;

  void write(LogLevel level, std::string_view format, std::span<const LogArgument> arguments) const;

  std::shared_ptr<const Identity> identity_;
};

}  // namespace pelk::core
