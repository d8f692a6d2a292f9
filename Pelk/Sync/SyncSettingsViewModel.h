#pragma once

#include <sigc++/connection.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Pelk/Sync/ControllerStatus.h"
#include "Pelk/Sync/MPDConfigManager.h"
#include "Pelk/Sync/MPDRPCClient.h"
#include "Pelk/Sync/MPDServiceManager.h"
#include "Pelk/Sync/SyncTeamRow.h"
#include "Platform/Core/Asio.h"
#include "Platform/Core/Clock.h"
#include "Platform/Core/Duration.h"
#include "Platform/Core/Published.h"
#include "Platform/Core/SettingsStore.h"
#include "Platform/Core/Task.h"

namespace pelk {

// The state of the Sync settings pane: whether sync is on as a whole (the one setting the pane
// keeps itself, "globalSyncEnabled"), the teams and projects of the configuration store with the
// daemon's live state of each, whether the daemon runs, and the 2-second status poll that runs
// while the pane is shown.
//
// Made only through create(), since every task it starts refers to it through a weak pointer: the
// poll never keeps a closed pane alive. The task of the global switch holds it strongly until the
// agent operation and one refresh are done.
//
// Thread-safety: main actor only, its tasks included; they interleave with the user only at the
// status call, the poll's sleep and the agent operations. The poll sleeps on the clock it is given.
class SyncSettingsViewModel : public std::enable_shared_from_this<SyncSettingsViewModel> {
 protected:
  // Only create() makes a model, so no model exists without its subscription.
  struct Key {
    explicit Key() = default;
  };

 public:
  struct Collaborators {
    std::shared_ptr<core::SettingsStore> settings;  // "globalSyncEnabled"
    std::shared_ptr<MPDConfigManager> configManager;
    std::shared_ptr<MPDServiceManager> serviceManager;
    std::shared_ptr<MPDRPCClient> rpcClient;
    std::shared_ptr<core::Clock> clock;  // the poll's sleep
  };

  static constexpr const char* globalSyncEnabledKey = "globalSyncEnabled";
  static constexpr core::Duration pollInterval = std::chrono::seconds(2);
  static constexpr const char* statusQueryFailed = "Could not query MPD status";

  // Reads the global switch, subscribes to the configuration store's changes and builds the rows.
  // `Model` is this class or a test's subclass whose constructor takes (Key, Collaborators).
  template <class Model = SyncSettingsViewModel>
  static std::shared_ptr<Model> create(Collaborators collaborators) {
    auto model = std::make_shared<Model>(Key{}, std::move(collaborators));
    model->didCreate();
    return model;
  }

  SyncSettingsViewModel(Key, Collaborators collaborators);
  // Cancels the poll and ends the subscription.
  virtual ~SyncSettingsViewModel();
  SyncSettingsViewModel(const SyncSettingsViewModel&) = delete;
  SyncSettingsViewModel& operator=(const SyncSettingsViewModel&) = delete;

  // True unless the stored setting is the boolean false.
  core::Published<bool> globalSyncEnabled;
  // The configuration store's teams ordered by name, each with its projects ordered by name.
  core::Published<std::vector<SyncTeamRow>> teams;
  // "Could not query MPD status" after a failed status call, until a successful one.
  core::Published<std::optional<std::string>> rpcError;
  core::Published<bool> isMPDRunning{false};

  // The daemon's last reported project states, keyed by ProjectStatus::key.
  const std::map<std::string, ProjectStatus>& liveStatus() const noexcept { return liveStatus_; }

  // Starts the poll (refresh, then sleep 2 seconds, until cancelled), replacing a running one.
  virtual void startStatusPolling();
  // Cancels the poll and forgets it: the view's part when it goes away.
  void stopStatusPolling();
  const std::optional<core::Task<void>>& statusPollTask() const noexcept { return statusPollTask_; }

  // Whether the daemon runs, and when it does, its project states (or the error text when the
  // status call fails); then rebuilds the rows.
  virtual core::awaitable<void> refreshStatus();

  // Stores the flag and starts a task that installs and starts the agent (or removes it) and then
  // refreshes; returns without waiting for that task, which is returned for callers that want to.
  virtual core::Task<void> setGlobalSyncEnabled(bool enabled);

  // Rebuilds `teams` from the configuration store and the last live states.
  virtual void reloadTeams();

  // A team's switch: changes the team's flag in the store's map, when the team is there, and has
  // the store write its file in any case.
  void setTeamEnabled(const std::string& teamId, bool enabled);
  // A project's switch.
  void setProjectEnabled(const std::string& teamId, const std::string& projectName, bool enabled);

 protected:
  virtual void didCreate();

 private:
  const Collaborators collaborators_;
  std::map<std::string, ProjectStatus> liveStatus_;
  sigc::connection storeWillChange_;
  std::optional<core::Task<void>> statusPollTask_;
};

}  // namespace pelk
