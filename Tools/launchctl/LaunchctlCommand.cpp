/*
 * Runs one launchctl load or unload. It parses the arguments, reads the property list with
 * PropertyListReader, picks a backend with BackendMode from the Settings, and passes the
 * definition to that backend's load or unload. Settings come from the environment through
 * settingsFromEnvironment, or from the caller. Argument errors and a bad mode give
 * ExitStatus::usage; an unusable property list gives ExitStatus::failure.
 */
#include "Tools/launchctl/LaunchctlCommand.h"

#include <cstdlib>
#include <memory>

#include "Platform/Core/Paths.h"
#include "Tools/launchctl/AgentDefinitionError.h"
#include "Tools/launchctl/BackendMode.h"
#include "Tools/launchctl/DirectBackend.h"
#include "Tools/launchctl/ExitStatus.h"
#include "Tools/launchctl/ProcessCommandRunner.h"
#include "Tools/launchctl/PropertyListReader.h"
#include "Tools/launchctl/SteadyStopClock.h"
#include "Tools/launchctl/SystemProcessControl.h"
#include "Tools/launchctl/SystemdBackend.h"

namespace pelk::launchctl {
namespace {

int usage(std::ostream& err) {
  err << "usage: launchctl load|unload [-w] [-F] PLIST\n";
  return ExitStatus::usage;
}

// Keeps an unset variable (nothing) apart from a set but empty one (an empty string).
std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

}  // namespace

LaunchctlCommand::Settings LaunchctlCommand::settingsFromEnvironment() {
  Settings settings;
  settings.configHome = core::Paths::configHome();
  settings.stateHome = core::Paths::stateHome();
  // Only an absolute, non-empty XDG_RUNTIME_DIR is used. Otherwise runtimeDir stays empty, and
  // choose falls back to direct unless the mode says otherwise.
  if (auto runtime = environment("XDG_RUNTIME_DIR"); runtime && !runtime->empty() && runtime->front() == '/') {
    settings.runtimeDir = std::filesystem::path(*runtime);
  }
  settings.mode = environment("PELK_LAUNCHCTL_MODE");
  return settings;
}

int LaunchctlCommand::run(const std::vector<std::string>& arguments, const Settings& settings, std::ostream& out,
                          std::ostream& err) {
  if (arguments.empty()) return usage(err);
  const std::string& operation = arguments.front();
  if (operation != "load" && operation != "unload") return usage(err);
  std::optional<std::filesystem::path> plist;
  // -w and -F may come anywhere after the operation and are ignored. Exactly one non-empty plist
  // path is allowed: "load -w a.plist" gives a.plist, while "load a.plist b.plist" is a usage
  // error.
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    if (arguments[i] == "-w" || arguments[i] == "-F") continue;
    if (plist || arguments[i].empty()) return usage(err);
    plist = arguments[i];
  }
  if (!plist) return usage(err);

  AgentDefinition definition;
  try {
    definition = PropertyListReader::read(*plist);
  } catch (const AgentDefinitionError& e) {
    err << "launchctl: " << e.what() << '\n';
    return ExitStatus::failure;
  }

  const auto mode = BackendMode::choose(settings.mode, settings.runtimeDir);
  if (!mode) {
    // Dereferencing settings.mode works because choose returns nothing only for a non-empty
    // setting it does not recognise.
    err << "launchctl: PELK_LAUNCHCTL_MODE \"" << *settings.mode << "\" is neither \"systemd\" nor \"direct\"\n";
    return ExitStatus::usage;
  }
  // The runner, process control and clock are locals that outlive the backend's call, since the
  // backends keep references to them.
  ProcessCommandRunner runner;
  SystemProcessControl control;
  SteadyStopClock clock;
  std::unique_ptr<AgentBackend> backend;
  if (*mode == BackendMode::Mode::systemd) {
    backend = std::make_unique<SystemdBackend>(runner, settings.configHome / "systemd" / "user");
  } else {
    backend = std::make_unique<DirectBackend>(settings.stateHome / "pelk-launchctl", control, clock);
  }
  // The operation is known to be either "load" or "unload" here, so anything other than "load"
  // means unload.
  return operation == "load" ? backend->load(definition, out, err) : backend->unload(definition, out, err);
}

}  // namespace pelk::launchctl
