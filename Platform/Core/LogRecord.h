#pragma once

#include <functional>
#include <string>

#include "Platform/Core/LogLevel.h"

namespace pelk::core {

// One log message as a capture sink receives it: `message` is the rendered text exactly as the
// log shows it, "<private>" substitutions included.
struct LogRecord {
  LogLevel level;
  std::string subsystem;
  std::string category;
  std::string message;

  friend bool operator==(const LogRecord&, const LogRecord&) = default;
};

// Receives every message logged anywhere in the process, on the logging thread.
using LogSink = std::function<void(const LogRecord&)>;

}  // namespace pelk::core
