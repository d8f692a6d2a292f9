/*
 * Writes issue reports to standard error and, when /proc shows a tracer, raises SIGTRAP so that
 * the debugger stops at the report.
 */
#include "Sources/IssueReporting/_BreakpointReporter.h"

#include <unistd.h>

#include <csignal>
#include <fstream>
#include <string>

#include "Sources/IssueReporting/DescribedError.h"

namespace pelk::issue_reporting {

namespace {

void writeError(const std::string& text) {
  std::string_view rest = text;
  while (!rest.empty()) {
    // Loops because write may take only part of the text; an error or a zero-byte write ends the
    // loop and drops the rest.
    const ssize_t written = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (written <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
}

void report(const SourceLocation& location, const std::string& text) {
  writeError(std::string(location.fileID) + ":" + std::to_string(location.line) + ": " + text + "\n");
  // Without a debugger, the default action of SIGTRAP would end the process, so the trap is raised
  // only when a debugger is attached.
  if (!_BreakpointReporter::debuggerAttached()) return;
  writeError("\nCaught debug breakpoint. Type \"continue\" (\"c\") to resume execution.\n");
  std::raise(SIGTRAP);
}

}  // namespace

bool _BreakpointReporter::debuggerAttached() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    constexpr std::string_view key = "TracerPid:";
    if (!line.starts_with(key)) continue;
    try {
      // stol skips the tab after the key: "TracerPid:\t1234" gives 1234 and so true,
      // "TracerPid:\t0" gives false, and unparsable text gives false.
      return std::stol(line.substr(key.size())) != 0;
    } catch (const std::exception&) {
      return false;
    }
  }
  return false;
}

void _BreakpointReporter::reportIssue(const IssueMessage& message, IssueSeverity,
                                      const SourceLocation& location) const {
  auto text = message();
  report(location, text && !text->empty() ? *text : "Issue reported");
}

void _BreakpointReporter::reportError(const std::exception_ptr& error, const IssueMessage& message,
                                      const SourceLocation& location) const {
  report(location, caughtErrorText(error, message));
}

}  // namespace pelk::issue_reporting
