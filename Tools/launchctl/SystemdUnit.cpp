/*
 * Translates an AgentDefinition into systemd unit text, quoting or escaping each value for the
 * place it lands in the unit. text() assembles the sections and calls the three quoting helpers,
 * which throw Unrepresentable when a value cannot come back whole from systemd's parser.
 * fileName() only appends the suffix.
 */
#include "Tools/launchctl/SystemdUnit.h"

#include <cstdio>

namespace pelk::launchctl {
namespace {

// Bytes 0x00 to 0x1f and DEL only; bytes from 0x80 up, as in UTF-8 text, pass through unchanged.
bool isControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

}  // namespace

std::string SystemdUnit::fileName(const AgentDefinition& definition) { return definition.label + ".service"; }

std::string SystemdUnit::quoteExecArgument(std::string_view argument) {
  std::string quoted = "\"";
  for (char c : argument) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': quoted += "\\\""; break;
      case '\\': quoted += "\\\\"; break;
      case '%': quoted += "%%"; break;
      case '$': quoted += "$$"; break;
      case '\n': quoted += "\\n"; break;
      case '\t': quoted += "\\t"; break;
      default:
        // Control bytes without a named escape become hex escapes, so byte 0x01 becomes \x01; the
        // five-byte buffer holds its four characters and the NUL.
        if (isControl(byte)) {
          char escape[5];
          std::snprintf(escape, sizeof escape, "\\x%02x", byte);
          quoted += escape;
        } else {
          quoted += c;
        }
    }
  }
  quoted += '"';
  return quoted;
}

std::string SystemdUnit::quoteExecProgram(std::string_view program) {
  std::string quoted = "\"";
  for (char c : program) {
    // Unlike the arguments, only '%' is escaped here; any quote, backslash or control byte throws
    // instead.
    if (isControl(static_cast<unsigned char>(c)) || c == '"' || c == '\'' || c == '\\') {
      throw Unrepresentable("ProgramArguments' program \"" + std::string(program) +
                            "\" holds a quote, a backslash or a control character, which a systemd unit cannot run");
    }
    if (c == '%') {
      quoted += "%%";
    } else {
      quoted += c;
    }
  }
  quoted += '"';
  return quoted;
}

std::string SystemdUnit::escapeOutputPath(std::string_view path, std::string_view key) {
  const auto refuse = [&](const char* problem) {
    throw Unrepresentable(std::string(key) + " \"" + std::string(path) + "\" " + problem);
  };
  if (path.empty() || path.front() != '/') refuse("is not an absolute path");
  // The first character is already known to be '/', so only the end needs checking for white
  // space.
  if (path.back() == ' ' || path.back() == '\\') refuse("ends in a character a unit file cannot keep");
  std::string escaped;
  for (char c : path) {
    if (isControl(static_cast<unsigned char>(c))) refuse("holds a control character");
    if (c == '%') {
      escaped += "%%";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

std::string SystemdUnit::text(const AgentDefinition& definition) {
  std::string unit;
  unit += "[Unit]\n";
  unit += "Description=" + definition.label + " (launch agent)\n";
  // Goes with Restart=always below; agents without KeepAlive keep systemd's default start limit.
  if (definition.keepAlive) unit += "StartLimitIntervalSec=0\n";
  unit += "\n[Service]\n";
  unit += "Type=simple\n";
  unit += "ExecStart=";
  // Relies on programArguments being non-empty, which PropertyListReader checks.
  unit += quoteExecProgram(definition.programArguments.front());
  for (std::size_t i = 1; i < definition.programArguments.size(); ++i) {
    // Each word is quoted separately; ["/bin/echo", "a b"] gives ExecStart="/bin/echo" "a b".
    unit += ' ';
    unit += quoteExecArgument(definition.programArguments[i]);
  }
  unit += '\n';
  if (definition.keepAlive) {
    unit += "Restart=always\n";
    unit += "RestartSec=10\n";
  } else {
    unit += "Restart=no\n";
  }
  if (definition.standardOutPath) {
    unit += "StandardOutput=append:" + escapeOutputPath(*definition.standardOutPath, "StandardOutPath") + '\n';
  }
  if (definition.standardErrorPath) {
    unit += "StandardError=append:" + escapeOutputPath(*definition.standardErrorPath, "StandardErrorPath") + '\n';
  }
  // The [Install] section is what "systemctl enable" needs, and SystemdBackend::load calls enable
  // only when runAtLoad is set, which matches this condition.
  if (definition.runAtLoad) {
    unit += "\n[Install]\n";
    unit += "WantedBy=default.target\n";
  }
  return unit;
}

}  // namespace pelk::launchctl
