/*
 * Delivers one rendered message either as a journal entry or as a line on standard error. write
 * tries the journal only when standard error is connected to it, and falls back to line plus a raw
 * write when the journal writer does not handle the message. line builds "<local time>.<millis>
 * <LEVEL> [subsystem:category] message\n".
 */
#include "Platform/Core/LogOutput.h"

#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>

namespace pelk::core {
namespace {

bool stderrIsJournal() {
  // Checked once for the whole process; if standard error is redirected later, the first answer
  // still holds.
  static const bool journal = g_log_writer_is_journald(fileno(stderr));
  return journal;
}

GLogLevelFlags glibLevel(LogLevel level) {
  switch (level) {
    case LogLevel::debug:
      return G_LOG_LEVEL_DEBUG;
    case LogLevel::info:
      return G_LOG_LEVEL_INFO;
    case LogLevel::notice:
      return G_LOG_LEVEL_MESSAGE;
    case LogLevel::error:
      return G_LOG_LEVEL_WARNING;
    case LogLevel::fault:
      return G_LOG_LEVEL_CRITICAL;
  }
  return G_LOG_LEVEL_INFO;
}

bool writeToJournal(LogLevel level, std::string_view subsystem, std::string_view category, std::string_view message) {
  // The priority is sent as decimal text in its own field, for example "5" for notice.
  const std::string priority = std::to_string(logLevelPriority(level));
  // The string_views need not be NUL-terminated, so they pass explicit lengths; a length of -1
  // marks a NUL-terminated value.
  const GLogField fields[] = {
      {"MESSAGE", message.data(), static_cast<gssize>(message.size())},
      {"PRIORITY", priority.c_str(), -1},
      {"SUBSYSTEM", subsystem.data(), static_cast<gssize>(subsystem.size())},
      {"CATEGORY", category.data(), static_cast<gssize>(category.size())},
      {"SYSLOG_IDENTIFIER", program_invocation_short_name, -1},
  };
  // Anything but G_LOG_WRITER_HANDLED returns false, and write then prints the standard-error line
  // instead.
  return g_log_writer_journald(glibLevel(level), fields, G_N_ELEMENTS(fields), nullptr) == G_LOG_WRITER_HANDLED;
}

void writeToStandardError(const std::string& line) {
  std::size_t written = 0;
  while (written < line.size()) {
    const ssize_t n = ::write(STDERR_FILENO, line.data() + written, line.size() - written);
    // A write interrupted by a signal is retried; partial writes advance written and loop until
    // the whole line is out.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nowhere left to report a failing standard error
    written += static_cast<std::size_t>(n);
  }
}

}  // namespace

std::string LogOutput::line(LogLevel level, std::string_view subsystem, std::string_view category,
                            std::string_view message) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  char time[40];
  const std::size_t length = std::strftime(time, sizeof time, "%Y-%m-%d %H:%M:%S", &local);
  char millis[24];
  // Nanoseconds divided by a million give 0 to 999 milliseconds, so 123456789 ns prints as ".123".
  std::snprintf(millis, sizeof millis, ".%03ld", now.tv_nsec / 1'000'000);

  std::string out;
  out.reserve(length + subsystem.size() + category.size() + message.size() + 24);
  out.append(time, length).append(millis).append(" ").append(logLevelName(level)).append(" [");
  out.append(subsystem).append(":").append(category).append("] ").append(message).append("\n");
  return out;
}

void LogOutput::write(LogLevel level, std::string_view subsystem, std::string_view category,
                      std::string_view message) {
  // The journal check comes first, so a message goes to standard error only when there is no
  // journal or the journal write failed.
  if (stderrIsJournal() && writeToJournal(level, subsystem, category, message)) return;
  writeToStandardError(line(level, subsystem, category, message));
}

}  // namespace pelk::core
