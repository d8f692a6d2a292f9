#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "Tools/launchctl/AgentBackend.h"
#include "Tools/launchctl/CommandRunner.h"

namespace pelk::launchctl {

// Runs agents as systemd user services (`systemctl --user`, found on PATH through the runner).
//
// load: when the unit file exists and the unit is active, nothing is done (success). Otherwise
// the unit (SystemdUnit) is written atomically to <unitFolder>/<Label>.service, then
// "daemon-reload", then "enable --now" with RunAtLoad (started now and at every login), or
// "start" with KeepAlive alone, or nothing more (loaded, not started, as launchd does).
// unload: without the unit file, ExitStatus::notLoaded with notLoadedMessage; otherwise
// "disable --now", the unit file removed, "daemon-reload". A failing step is reported with the
// command's own output; unload goes on removing the unit after a failed "disable".
//
// Blocking (waits for systemctl); one operation at a time.
class SystemdBackend : public AgentBackend {
 public:
  // `unitFolder` is normally $XDG_CONFIG_HOME/systemd/user.
  SystemdBackend(CommandRunner& runner, std::filesystem::path unitFolder);

  int load(const AgentDefinition& definition, std::ostream& out, std::ostream& err) override;
  int unload(const AgentDefinition& definition, std::ostream& out, std::ostream& err) override;

 private:
  // Runs "systemctl --user ARGS..."; true on status 0. Output goes to `out`, or to `err` with a
  // line naming the command and its status when it fails.
  bool systemctl(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

  CommandRunner& runner_;
  std::filesystem::path unitFolder_;
};

}  // namespace pelk::launchctl
