#pragma once

#include <string>
#include <string_view>

#include "Platform/Core/LogLevel.h"

namespace pelk::core {

// Where rendered log messages go. When standard error is connected to the journal (a systemd
// service), each message becomes a journal entry with SUBSYSTEM and CATEGORY fields; otherwise
// it is one line on standard error: "<time> <LEVEL> [subsystem:category] message".
// GLib's default log handler is never involved, so G_DEBUG=fatal-criticals cannot turn a fault
// into an abort.
//
// Thread-safety: may be called from any thread; each message is written with one system call,
// so lines from different threads do not interleave.
class LogOutput {
 public:
  static void write(LogLevel level, std::string_view subsystem, std::string_view category, std::string_view message);

  // The standard-error form of a message at the current local time.
  static std::string line(LogLevel level, std::string_view subsystem, std::string_view category,
                          std::string_view message);
};

}  // namespace pelk::core
