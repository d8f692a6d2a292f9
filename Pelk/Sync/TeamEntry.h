#pragma once

#include <map>
#include <string>

namespace pelk {

// One project of a team in the sync daemon's configuration.
struct ProjectEntry {
  std::string name;    // also its key in the team's projects
  std::string server;  // the project's remote address as the page reports it ("remoteUrl")
  bool enabled = true;

  friend bool operator==(const ProjectEntry&, const ProjectEntry&) = default;
};

// One team of the sync daemon's configuration.
struct TeamEntry {
  std::string id;    // the organisation id; also its key in the manager's teams
  std::string name;  // the display name
  bool enabled = true;
  std::map<std::string, ProjectEntry> projects;  // keyed by project name (NFC)

  friend bool operator==(const TeamEntry&, const TeamEntry&) = default;
};

}  // namespace pelk
