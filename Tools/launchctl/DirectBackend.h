#pragma once

#include <filesystem>

#include "Tools/launchctl/AgentBackend.h"
#include "Tools/launchctl/ProcessControl.h"
#include "Tools/launchctl/ProcessStopper.h"
#include "Tools/launchctl/StopClock.h"

namespace pelk::launchctl {

// Runs agents without a service manager: load starts the program detached (DetachedProcess) and
// remembers it in a PidRecord under `stateFolder`; an agent whose remembered process still runs
// is left alone (success). unload stops the remembered process (ProcessStopper) and forgets it;
// with nothing remembered, or a remembered process that is gone, it is ExitStatus::notLoaded.
// Neither keep-alive nor start at login exist here; load says so in one line. Operations on one
// agent are serialised across processes (AgentLock), so overlapping loads start one program.
//
// Blocking (unload waits a bounded time for the process to end); one operation at a time. Load
// forks: call it only from a process with one thread.
class DirectBackend : public AgentBackend {
 public:
  // `stateFolder` is normally $XDG_STATE_HOME/pelk-launchctl.
  DirectBackend(std::filesystem::path stateFolder, ProcessControl& control, StopClock& clock,
                ProcessStopper::Timing timing = {});

  int load(const AgentDefinition& definition, std::ostream& out, std::ostream& err) override;
  int unload(const AgentDefinition& definition, std::ostream& out, std::ostream& err) override;

 private:
  std::filesystem::path stateFolder_;
  ProcessControl& control_;
  StopClock& clock_;
  ProcessStopper::Timing timing_;
};

}  // namespace pelk::launchctl
