#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pelk {

// One project's state as the sync daemon reports it in "mpd.status".
struct ProjectStatus {
  std::string key;       // team name, "/", project name: how the Sync pane finds its row
  std::string teamName;
  std::string project;
  std::string state;     // "running", "starting", "cloning", "error", "stopping", "disabled", ...
  std::optional<std::string> startedAt;  // as the daemon writes it; not parsed
  std::optional<std::string> error;      // the project's last error

  friend bool operator==(const ProjectStatus&, const ProjectStatus&) = default;
};

// The result of "mpd.status".
struct ControllerStatus {
  std::int64_t uptime = 0;  // carried, not interpreted
  std::vector<ProjectStatus> projects;

  friend bool operator==(const ControllerStatus&, const ControllerStatus&) = default;
};

// JSON both ways with the daemon's member names; an absent "startedAt" or "error" is left out.
// Reading throws nlohmann::json::exception when a required member is missing or of another type
// (a number with a fraction where an integer belongs included).
void to_json(nlohmann::json& json, const ProjectStatus& status);
void from_json(const nlohmann::json& json, ProjectStatus& status);
void to_json(nlohmann::json& json, const ControllerStatus& status);
void from_json(const nlohmann::json& json, ControllerStatus& status);

}  // namespace pelk
