#pragma once

#include <ostream>

#include "Tools/launchctl/AgentDefinition.h"

namespace pelk::launchctl {

// One way of running launch agents: through the user's service manager, or by starting the
// program ourselves. Each operation prints its diagnostics to `out` and `err` and returns an
// ExitStatus value. Blocking; one operation at a time per object.
class AgentBackend {
 public:
  virtual ~AgentBackend() = default;
  // Starts the agent as its definition says; an agent already loaded and running is left alone
  // (success).
  virtual int load(const AgentDefinition& definition, std::ostream& out, std::ostream& err) = 0;
  // Stops the agent and forgets it; ExitStatus::notLoaded when it was not loaded.
  virtual int unload(const AgentDefinition& definition, std::ostream& out, std::ostream& err) = 0;
};

}  // namespace pelk::launchctl
