/*
 * Carries out load and unload as unit-file writes and "systemctl --user" calls made through the
 * injected CommandRunner. Each failing step prints a diagnostic and decides the exit status.
 */
#include "Tools/launchctl/SystemdBackend.h"

#include <system_error>
#include <utility>

#include "Platform/Core/AtomicFile.h"
#include "Tools/launchctl/ExitStatus.h"
#include "Tools/launchctl/SystemdUnit.h"

namespace pelk::launchctl {
namespace {

// Adds a final line break when the output lacks one, so the next diagnostic starts on its own
// line; empty output prints nothing.
void printOutput(const std::string& output, std::ostream& stream) {
  if (output.empty()) return;
  stream << output;
  if (output.back() != '\n') stream << '\n';
}

}  // namespace

SystemdBackend::SystemdBackend(CommandRunner& runner, std::filesystem::path unitFolder)
    : runner_(runner), unitFolder_(std::move(unitFolder)) {}

bool SystemdBackend::systemctl(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
  std::vector<std::string> argv{"systemctl", "--user"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  const CommandResult result = runner_.run(argv);
  if (result.status == 0) {
    printOutput(result.output, out);
    return true;
  }
  std::string command;
  // Joins argv with single spaces for the message; {"systemctl","--user","start","a.service"}
  // becomes "systemctl --user start a.service".
  for (const auto& word : argv) command += (command.empty() ? "" : " ") + word;
  err << "launchctl: " << command << " exited with " << result.status << '\n';
  printOutput(result.output, err);
  return false;
}

int SystemdBackend::load(const AgentDefinition& definition, std::ostream& out, std::ostream& err) {
  std::string text;
  try {
    // The unit text is built before anything touches the disk, so an Unrepresentable definition
    // leaves the unit folder and systemd unchanged.
    text = SystemdUnit::text(definition);
  } catch (const SystemdUnit::Unrepresentable& e) {
    err << "launchctl: " << e.what() << '\n';
    return ExitStatus::failure;
  }
  const std::string unit = SystemdUnit::fileName(definition);
  const std::filesystem::path unitFile = unitFolder_ / unit;

  std::error_code ignored;
  // exists() reports an error here as false, so a file that cannot be checked is treated as absent
  // and the unit is written anew.
  if (std::filesystem::exists(unitFile, ignored)) {
    // Asked quietly: an inactive unit is the normal case here, not a failure to report.
    const CommandResult active = runner_.run({"systemctl", "--user", "is-active", "--quiet", unit});
    // Any non-zero status falls through to rewriting the unit and reloading, so a changed property
    // list replaces the unit of an inactive agent.
    if (active.status == 0) {
      out << definition.label << ": service already loaded\n";
      return ExitStatus::success;
    }
  }

  try {
    core::AtomicFile::write(unitFile, text);
  } catch (const std::system_error& e) {
    err << "launchctl: cannot write " << unitFile.string() << ": " << e.what() << '\n';
    return ExitStatus::failure;
  }
  // daemon-reload comes before enable or start, so systemd acts on the unit just written rather
  // than on the one it last read.
  if (!systemctl({"daemon-reload"}, out, err)) return ExitStatus::failure;
  if (definition.runAtLoad) {
    if (!systemctl({"enable", "--now", unit}, out, err)) return ExitStatus::failure;
  } else if (definition.keepAlive) {
    if (!systemctl({"start", unit}, out, err)) return ExitStatus::failure;
  }
  return ExitStatus::success;
}

int SystemdBackend::unload(const AgentDefinition& definition, std::ostream& out, std::ostream& err) {
  const std::string unit = SystemdUnit::fileName(definition);
  const std::filesystem::path unitFile = unitFolder_ / unit;
  std::error_code error;
  // A failing exists() also counts as not loaded; `error` is then reused by remove() below.
  if (!std::filesystem::exists(unitFile, error)) {
    err << notLoadedMessage << '\n';
    return ExitStatus::notLoaded;
  }
  // A failed disable does not stop the removal; `ok` only records the failure for the exit status.
  bool ok = systemctl({"disable", "--now", unit}, out, err);
  if (!std::filesystem::remove(unitFile, error) && error) {
    err << "launchctl: cannot remove " << unitFile.string() << ": " << error.message() << '\n';
    ok = false;
  }
  // daemon-reload is evaluated before `&& ok`, so it runs even after an earlier step failed.
  ok = systemctl({"daemon-reload"}, out, err) && ok;
  return ok ? ExitStatus::success : ExitStatus::failure;
}

}  // namespace pelk::launchctl
