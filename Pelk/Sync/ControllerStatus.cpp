/*
 * Converts the daemon's status reply between JSON and ProjectStatus or ControllerStatus, and reads
 * strictly. Each required member must exist and have exactly the expected JSON type. Otherwise a
 * nlohmann type_error 302 is thrown, or the out_of_range that at() raises for a missing member.
 */
#include "Pelk/Sync/ControllerStatus.h"

namespace pelk {

namespace {

// nlohmann converts a number with a fraction to an integer silently; the daemon's integers must
// be integers.
std::int64_t integerMember(const nlohmann::json& json, const char* name) {
  const nlohmann::json& value = json.at(name);
  if (!value.is_number_integer()) {
    throw nlohmann::json::type_error::create(302, std::string("\"") + name + "\" is not an integer", &value);
  }
  return value.get<std::int64_t>();
}

std::string stringMember(const nlohmann::json& json, const char* name) {
  const nlohmann::json& value = json.at(name);
  if (!value.is_string()) {
    throw nlohmann::json::type_error::create(302, std::string("\"") + name + "\" is not a string", &value);
  }
  return value.get<std::string>();
}

// An absent member and a null one both read as no value; a member that is present with any other
// non-string type still throws.
std::optional<std::string> optionalStringMember(const nlohmann::json& json, const char* name) {
  const auto found = json.find(name);
  if (found == json.end() || found->is_null()) return std::nullopt;
  return stringMember(json, name);
}

}  // namespace

// Optional members are written only when set, so an unset one is left out instead of becoming
// null.
void to_json(nlohmann::json& json, const ProjectStatus& status) {
  json = {{"key", status.key}, {"teamName", status.teamName}, {"project", status.project}, {"state", status.state}};
  if (status.startedAt) json["startedAt"] = *status.startedAt;
  if (status.error) json["error"] = *status.error;
}

void from_json(const nlohmann::json& json, ProjectStatus& status) {
  if (!json.is_object()) throw nlohmann::json::type_error::create(302, "a project status is not an object", &json);
  status.key = stringMember(json, "key");
  status.teamName = stringMember(json, "teamName");
  status.project = stringMember(json, "project");
  status.state = stringMember(json, "state");
  status.startedAt = optionalStringMember(json, "startedAt");
  status.error = optionalStringMember(json, "error");
}

void to_json(nlohmann::json& json, const ControllerStatus& status) {
  // The projects array is built by calling the ProjectStatus to_json above on each element.
  json = {{"uptime", status.uptime}, {"projects", status.projects}};
}

void from_json(const nlohmann::json& json, ControllerStatus& status) {
  if (!json.is_object()) throw nlohmann::json::type_error::create(302, "the status is not an object", &json);
  status.uptime = integerMember(json, "uptime");
  const nlohmann::json& projects = json.at("projects");
  if (!projects.is_array()) throw nlohmann::json::type_error::create(302, "\"projects\" is not an array", &projects);
  // Each element goes through the ProjectStatus from_json above, so a single element that is not
  // an object, or lacks a member, fails the whole status.
  status.projects = projects.get<std::vector<ProjectStatus>>();
}

}  // namespace pelk
