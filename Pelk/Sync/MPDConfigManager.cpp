/*
 * Keeps the team list, applies the page's and the pane's changes to it, and mirrors it into the
 * daemon's configuration file. A change copies teams.get(), edits the copy and publishes it with
 * teams.set, then calls writeConfig. writeConfig serializes the list in name order and hands the
 * write to the background file writer through ask. clearConfig instead empties the list and asks
 * for the file's removal. ask records the asked contents in unanswered_ under a rising number. Its
 * report drops that record only if no newer ask has replaced it, and loadConfig serves a recorded
 * state before reading the disk.
 */
#include "Pelk/Sync/MPDConfigManager.h"

#include <algorithm>
#include <optional>
#include <system_error>
#include <utility>

#include "Pelk/Sync/CanonicalText.h"
#include "Pelk/Sync/ConfigReader.h"
#include "Pelk/Sync/ConfigString.h"
#include "Pelk/Sync/FileBytes.h"
#include "Pelk/Sync/UnicodeText.h"
#include "Platform/Core/AtomicFile.h"
#include "Platform/Core/Paths.h"
#include "Platform/Core/UTF8.h"

namespace pelk {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Returns null when `object` is not an object or has no such key, so callers need not check the
// payload's shape first.
const json* member(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// A member of any type other than string reads as absent, just like a missing one.
std::optional<std::string> stringMember(const json& object, const char* key) {
  const json* value = member(object, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// The array under `key` when it holds objects only.
const json* objectArrayMember(const json& object, const char* key) {
  const json* value = member(object, key);
  if (value == nullptr || !value->is_array()) return nullptr;
  // A single element that is not an object rejects the whole array; a "teams" array holding a
  // number makes syncAllProjects log and change nothing.
  const bool allObjects =
      std::all_of(value->begin(), value->end(), [](const json& element) { return element.is_object(); });
  return allObjects ? value : nullptr;
}

// Ordered by the composed name's bytes (Unicode scalar order); the sort is stable, so entries of
// equal name keep the map's order (by id) and the file comes out the same every time.
template <class Entry>
std::vector<Entry> sortedByName(const std::map<std::string, Entry>& entries) {
  // Pairs each composed name with a pointer into `entries`, so the sort compares names computed
  // once and moves pointers; only the final loop copies entries.
  std::vector<std::pair<std::string, const Entry*>> keyed;
  keyed.reserve(entries.size());
  for (const auto& [key, entry] : entries) keyed.emplace_back(CanonicalText::composed(entry.name), &entry);
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Entry> sorted;
  sorted.reserve(keyed.size());
  for (const auto& [name, entry] : keyed) sorted.push_back(*entry);
  return sorted;
}

const char* flag(bool enabled) { return enabled ? "true" : "false"; }

}  // namespace

MPDConfigManager::MPDConfigManager(std::shared_ptr<core::BackgroundFileWriter> files)
    : log_("com.pelk.desktop", "MPDConfigManager"), files_(std::move(files)) {}

fs::path MPDConfigManager::folder() { return core::Paths::home() / "Pelk"; }
fs::path MPDConfigManager::configFile() { return folder() / ".config.toml"; }

void MPDConfigManager::syncAllProjects(const json& payload) {
  const json* payloadTeams = objectArrayMember(payload, "teams");
  if (payloadTeams == nullptr) {
    log_.error("syncAllProjects: missing 'teams' array in payload");
    return;
  }
  // `before` refers into the published map and is read only until teams.set below replaces it; it
  // supplies the enabled flags already set.
  const TeamMap& before = teams.get();
  TeamMap next;
  // Teams and projects missing from the payload are not carried over: the new list holds only what
  // the payload names.
  for (const json& team : *payloadTeams) {
    const auto id = stringMember(team, "id");
    const auto name = stringMember(team, "name");
    if (!id || !name) {
      log_.error("syncAllProjects: team missing id or name, skipping");
      continue;
    }
    const std::string teamKey = CanonicalText::composed(*id);
    const auto known = before.find(teamKey);
    std::map<std::string, ProjectEntry> projects;
    if (const json* payloadProjects = objectArrayMember(team, "projects")) {
      for (const json& project : *payloadProjects) {
        const auto projectName = stringMember(project, "name");
        const auto remoteUrl = stringMember(project, "remoteUrl");
        if (!projectName || !remoteUrl) {
          log_.error("syncAllProjects: project missing name or remoteUrl, skipping");
          continue;
        }
        std::string projectKey = CanonicalText::composed(*projectName);
        // A project new to the list starts enabled; a known one keeps its flag even when its
        // remoteUrl has changed.
        bool enabled = true;
        if (known != before.end()) {
          const auto knownProject = known->second.projects.find(projectKey);
          if (knownProject != known->second.projects.end()) enabled = knownProject->second.enabled;
        }
        // A second project with the same composed name in one team replaces the first; duplicate
        // team ids behave the same way below.
        projects.insert_or_assign(std::move(projectKey), ProjectEntry{*projectName, *remoteUrl, enabled});
      }
    }
    // A new team starts enabled; a known team keeps its flag, while its name and id are taken from
    // the payload.
    const bool enabled = known == before.end() || known->second.enabled;
    next.insert_or_assign(teamKey, TeamEntry{*id, *name, enabled, std::move(projects)});
  }
  const auto count = static_cast<long>(next.size());
  teams.set(std::move(next));
  writeConfig();
  log_.info("syncAllProjects: wrote config with %ld team(s)", count);
}

void MPDConfigManager::projectListChanged(const json& payload) {
  const auto action = stringMember(payload, "action");
  const auto orgId = stringMember(payload, "orgId");
  const auto orgName = stringMember(payload, "orgName");
  const json* project = member(payload, "project");
  const auto projectName = project == nullptr ? std::nullopt : stringMember(*project, "name");
  if (!action || !orgId || !orgName || project == nullptr || !project->is_object() || !projectName) {
    log_.error("projectListChanged: missing required fields in payload");
    return;
  }

  // The team is there from now on, even when the action below turns out to be unusable.
  const std::string teamKey = CanonicalText::composed(*orgId);
  // An existing team keeps its stored name; orgName only names a team added here.
  if (!teams.get().contains(teamKey)) {
    TeamMap next = teams.get();
    next.emplace(teamKey, TeamEntry{*orgId, *orgName, true, {}});
    teams.set(std::move(next));
  }
  const std::string projectKey = CanonicalText::composed(*projectName);

  if (*action == "created") {
    const auto remoteUrl = stringMember(*project, "remoteUrl");
    if (!remoteUrl) {
      log_.error("projectListChanged: created project missing remoteUrl");
      return;
    }
    TeamMap next = teams.get();
    // Replaces any project with the same composed name, enabling it again with the new remoteUrl.
    next.at(teamKey).projects.insert_or_assign(projectKey, ProjectEntry{*projectName, *remoteUrl, true});
    teams.set(std::move(next));
    log_.info("projectListChanged: added project '%s' to team '%s'", *projectName, *orgName);
    writeConfig();
  } else if (*action == "deleted") {
    // The project stays listed, switched off, so the daemon stops syncing it but keeps its place.
    const auto& known = teams.get().at(teamKey).projects;
    // A deletion for a project the list does not hold changes nothing, but the file is still
    // rewritten.
    if (known.contains(projectKey)) {
      TeamMap next = teams.get();
      next.at(teamKey).projects.at(projectKey).enabled = false;
      teams.set(std::move(next));
    }
    log_.info("projectListChanged: disabled project '%s' in team '%s'", *projectName, *orgName);
    writeConfig();
  } else {
    // An unknown action writes nothing; a team added above reaches the file with the next
    // writeConfig.
    log_.error("projectListChanged: unknown action '%s'", *action);
  }
}

void MPDConfigManager::setProjectEnabled(const std::string& teamId, const std::string& projectName, bool enabled) {
  const std::string teamKey = CanonicalText::composed(teamId);
  const std::string projectKey = CanonicalText::composed(projectName);
  const auto team = teams.get().find(teamKey);
  // An unknown team or project leaves the list alone, yet the file is rewritten either way.
  if (team != teams.get().end() && team->second.projects.contains(projectKey)) {
    TeamMap next = teams.get();
    next.at(teamKey).projects.at(projectKey).enabled = enabled;
    teams.set(std::move(next));
  }
  writeConfig();
}

void MPDConfigManager::clearConfig() {
  teams.set({});
  fs::path file;
  try {
    file = configFile();
  } catch (const std::exception&) {
    // No home folder, so no file to delete.
  }
  if (!file.empty()) {
    // No contents are recorded, so until the removal has answered, loadConfig finds no file
    // instead of the old one still on disk.
    ask(file, std::nullopt, [](const fs::path& target) -> core::BackgroundFileWriter::Report {
      // A missing file, or one that cannot go, is no concern of the list's.
      std::error_code ignored;
      fs::remove(target, ignored);
      return nullptr;
    });
  }
  log_.info("Config cleared");
}

void MPDConfigManager::loadConfig() {
  std::optional<std::string> text;
  try {
    const fs::path file = configFile();
    // The newest asked state wins over the disk: after writeConfig it is the new text, after
    // clearConfig it is no file.
    if (const auto unanswered = unanswered_->find(file); unanswered != unanswered_->end()) {
      text = unanswered->second.contents;
    } else {
      text = FileBytes::read(file);
    }
  } catch (const std::exception&) {
    // No home folder: nothing to read.
  }
  // A missing file, a file recorded as removed, or text that is not valid UTF-8 leaves the current
  // list as it is.
  if (!text || !core::isValidUTF8(*text)) {
    log_.debug("No config.toml on disk to load");
    return;
  }
  teams.set(parseConfig(*text));
  log_.info("Loaded config from disk: %ld team(s)", static_cast<long>(teams.get().size()));
}

std::vector<TeamEntry> MPDConfigManager::sortedTeams() const { return sortedByName(teams.get()); }

std::vector<ProjectEntry> MPDConfigManager::sortedProjects(const TeamEntry& team) { return sortedByName(team.projects); }

void MPDConfigManager::writeConfig() {
  fs::path pelkFolder;
  try {
    pelkFolder = folder();
  } catch (const std::exception& failure) {
    log_.error("Failed to create ~/Pelk/: %s", std::string(failure.what()));
    return;
  }
  std::string text = serializeConfig();
  ask(pelkFolder / ".config.toml", text,
      [pelkFolder, text, log = log_](const fs::path& file) -> core::BackgroundFileWriter::Report {
        std::error_code existence;
        // The folder is created only when it is missing; an error from exists also reads as
        // missing, and create_directories then decides.
        if (!fs::exists(pelkFolder, existence)) {
          std::error_code created;
          fs::create_directories(pelkFolder, created);
          if (created) {
            return [log, message = created.message()] { log.error("Failed to create ~/Pelk/: %s", message); };
          }
        }
        try {
          core::AtomicFile::write(file, text);
        } catch (const std::exception& failure) {
          return
              [log, message = std::string(failure.what())] { log.error("Failed to write config.toml: %s", message); };
        }
        return [log, bytes = static_cast<long>(text.size())] { log.debug("Wrote config.toml (%ld bytes)", bytes); };
      });
}

void MPDConfigManager::ask(const fs::path& file, std::optional<std::string> contents,
                           core::BackgroundFileWriter::Step step) {
  // Numbers rise with every ask, so a later ask of the same file always carries a larger number
  // than the entry it replaces.
  const std::uint64_t number = ++asks_;
  (*unanswered_)[file] = Unanswered{number, std::move(contents)};
  // The weak pointer lets a report run after the manager is gone without keeping the map alive.
  auto answered = [step = std::move(step), unanswered = std::weak_ptr<UnansweredFiles>(unanswered_),
                   number](const fs::path& target) mutable -> core::BackgroundFileWriter::Report {
    core::BackgroundFileWriter::Report report = step(target);
    return [report = std::move(report), unanswered, number, target]() mutable {
      // The disk now holds what this ask left, unless a newer ask of the file is still to come.
      if (const auto files = unanswered.lock()) {
        const auto entry = files->find(target);
        // Take asks 3 and 4 of one file: report 3 finds number 4 and leaves the entry, so
        // loadConfig keeps serving ask 4's contents until report 4 erases it.
        if (entry != files->end() && entry->second.number == number) files->erase(entry);
      }
      // A step may return an empty report, as clearConfig's does; then only the bookkeeping above
      // runs.
      if (report) report();
    };
  };
  files_->submit(file, std::move(answered));
}

std::string MPDConfigManager::serializeConfig() const {
  std::vector<std::string> lines;
  for (const TeamEntry& team : sortedTeams()) {
    // A blank line separates teams, and another blank line precedes each project block.
    if (!lines.empty()) lines.emplace_back();
    lines.emplace_back("[[teams]]");
    lines.push_back("name = " + ConfigString::quoted(team.name));
    lines.push_back("id = " + ConfigString::quoted(team.id));
    lines.push_back(std::string("enabled = ") + flag(team.enabled));
    for (const ProjectEntry& project : sortedProjects(team)) {
      lines.emplace_back();
      lines.emplace_back("  [[teams.projects]]");
      lines.push_back("  name = " + ConfigString::quoted(project.name));
      lines.push_back("  server = " + ConfigString::quoted(project.server));
      lines.push_back(std::string("  enabled = ") + flag(project.enabled));
    }
  }
  // The trailing empty line makes a non-empty text end with a line feed. One enabled team named A
  // with id 1 and no projects gives [[teams]], name = "A", id = "1" and enabled = true, each
  // followed by \n. An empty list gives empty text.
  if (!lines.empty()) lines.emplace_back();
  std::string text;
  for (std::size_t index = 0; index < lines.size(); ++index) {
    if (index != 0) text += '\n';
    text += lines[index];
  }
  return text;
}

MPDConfigManager::TeamMap MPDConfigManager::parseConfig(std::string_view text) { return ConfigReader::read(text); }

}  // namespace pelk
