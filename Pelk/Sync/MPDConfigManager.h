#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Pelk/Core/SharedInstance.h"
#include "Pelk/Sync/TeamEntry.h"
#include "Platform/Core/BackgroundFileWriter.h"
#include "Platform/Core/Logger.h"
#include "Platform/Core/Published.h"

namespace pelk {

// The sync daemon's list of teams and their projects, mirrored whole into the daemon's
// configuration file ~/Pelk/.config.toml after every change (the file is the whole interface
// between the two: the daemon is never signalled). The page reports the list through the bridge
// ("syncAllProjects", "projectListChanged"); the Sync pane switches teams and projects; sign-out
// and a backend change clear it.
//
// Every operation changes the list at once and ends in a log line, never in an error for its
// caller. Writing and removing the file are handed to the background file writer, so the main
// thread never waits on the disk: their outcome is logged on the main thread once the disk has
// answered, and a burst of changes may reach the disk as one write of the newest list. Until the
// disk has answered, loadConfig takes the newest contents asked for (or no file, after a clear)
// instead of the disk's, so a load right after a change sees that change. Ids and names are kept
// as the page sent them; as map keys they are compared in their canonically composed (NFC) form,
// so two spellings of one name are one entry.
//
// Thread-safety: main actor only. `teams` notifies its observers before and after each change.
class MPDConfigManager {
 public:
  using TeamMap = std::map<std::string, TeamEntry>;  // keyed by the team's id (NFC)

  // The application's instance, as the composition root installed it (see SharedInstance).
  static std::shared_ptr<MPDConfigManager> shared() {
    return SharedInstance<MPDConfigManager>::get("MPDConfigManager");
  }

  // `files` writes and removes the configuration file.
  explicit MPDConfigManager(std::shared_ptr<core::BackgroundFileWriter> files);
  MPDConfigManager(const MPDConfigManager&) = delete;
  MPDConfigManager& operator=(const MPDConfigManager&) = delete;

  // The whole list. A caller that changes it directly calls writeConfig afterwards.
  core::Published<TeamMap> teams;

  // The folder every sync path is rooted in: home + "Pelk", home read anew at each call
  // (core::Paths::home()), so tests can move HOME.
  static std::filesystem::path folder();
  static std::filesystem::path configFile();  // folder() / ".config.toml"

  void syncAllProjects(const nlohmann::json& payload);
  void projectListChanged(const nlohmann::json& payload);
  void setProjectEnabled(const std::string& teamId, const std::string& projectName, bool enabled);
  void clearConfig();
  // Reads the file on the calling thread (a small local file), or takes the contents last asked
  // for while the disk has not answered them.
  void loadConfig();
  // Teams by name, and a team's projects by name: the order of the file, which the Sync pane
  // shows too (composed names, compared by Unicode scalar value, case first, no locale).
  std::vector<TeamEntry> sortedTeams() const;
  static std::vector<ProjectEntry> sortedProjects(const TeamEntry& team);
  void writeConfig();
  std::string serializeConfig() const;

  // The team map a configuration text describes (keyed by team id). Tolerant: what it cannot
  // read it skips.
  static TeamMap parseConfig(std::string_view text);

 private:
  // Asks `step` of the file; `contents` is the state it leaves there (none: no file), served to
  // loadConfig until the step has reported.
  void ask(const std::filesystem::path& file, std::optional<std::string> contents,
           core::BackgroundFileWriter::Step step);

  struct Unanswered {
    std::uint64_t number = 0;  // of the ask, counted by asks_
    std::optional<std::string> contents;
  };
  using UnansweredFiles = std::map<std::filesystem::path, Unanswered>;

  const core::Logger log_;
  const std::shared_ptr<core::BackgroundFileWriter> files_;
  // Per file, the newest state asked that the disk has not answered yet. Shared with the steps'
  // reports (main thread), which may come after the manager has gone.
  const std::shared_ptr<UnansweredFiles> unanswered_ = std::make_shared<UnansweredFiles>();
  std::uint64_t asks_ = 0;
};

}  // namespace pelk
