/*
 * Keeps the Sync pane's published state in step with three sources: the settings store for the
 * global flag, the configuration manager's teams, and the daemon's service manager and status
 * call. Every path ends in reloadTeams, which merges the store's teams with the last live states
 * into rows. The store's will-change signal, each poll refresh and each change of the global
 * switch all reach it. The poll holds the model weakly; the global-switch task holds it strongly.
 */
#include "Pelk/Sync/SyncSettingsViewModel.h"

#include "Pelk/Sync/CanonicalText.h"
#include "Platform/Core/CancellationError.h"
#include "Platform/Core/Cancellation.h"
#include "Platform/Core/MainExecutor.h"

namespace pelk {

// An absent setting reads as enabled.
SyncSettingsViewModel::SyncSettingsViewModel(Key, Collaborators collaborators)
    : globalSyncEnabled(collaborators.settings->get<bool>(globalSyncEnabledKey).value_or(true)),
      collaborators_(std::move(collaborators)) {}

SyncSettingsViewModel::~SyncSettingsViewModel() {
  storeWillChange_.disconnect();
  if (statusPollTask_) statusPollTask_->cancel();
}

// weak_from_this is still empty inside the constructor, so the subscription is made here, after
// create's make_shared.
void SyncSettingsViewModel::didCreate() {
  // The store tells before it changes; the rows are rebuilt on a later turn of the main loop, when
  // the change has been made.
  storeWillChange_ = collaborators_.configManager->teams.willChange().connect(
      [weak = weak_from_this()] {
        // A queued reload can run after the model has been released; the weak lock turns it into
        // nothing.
        core::MainExecutor::enqueue([weak] {
          if (auto model = weak.lock()) model->reloadTeams();
        });
      });
  reloadTeams();
}

void SyncSettingsViewModel::startStatusPolling() {
  PELK_ASSERT_MAIN();
  // Starting twice replaces the earlier loop instead of running two side by side.
  if (statusPollTask_) statusPollTask_->cancel();
  statusPollTask_ = core::spawn(core::mainExecutor(),
                                [weak = weak_from_this(), clock = collaborators_.clock]() -> core::awaitable<void> {
                                  while (!core::isCancelled()) {
                                    if (auto model = weak.lock()) {
                                      // `model` holds the model only across this refresh and is
                                      // released before the sleep, so a sleeping poll never keeps
                                      // it alive. Once the model is gone, the refresh is skipped
                                      // until the destructor's cancel ends the loop.
                                      co_await model->refreshStatus();
                                    }
                                    try {
                                      co_await clock->sleep(pollInterval);
                                    } catch (const core::CancellationError&) {
                                      // The pane went away; the loop's check ends the task.
                                    }
                                  }
                                });
}

void SyncSettingsViewModel::stopStatusPolling() {
  PELK_ASSERT_MAIN();
  if (statusPollTask_) statusPollTask_->cancel();
  statusPollTask_.reset();
}

core::awaitable<void> SyncSettingsViewModel::refreshStatus() {
  PELK_ASSERT_MAIN();
  // Named before co_await: the model may be released by the view while the call is out.
  const auto self = shared_from_this();
  // Published before the status call, so the running dot changes without waiting for the call to
  // return.
  isMPDRunning = collaborators_.serviceManager->isRunning();
  if (isMPDRunning.get()) {
    const auto client = collaborators_.rpcClient;
    const std::string method = "mpd.status";
    const std::optional<ControllerStatus> status = co_await client->call<ControllerStatus>(method);
    // On failure the last live states are kept and still shown beside the error. On success the
    // map is replaced whole, so a project the daemon stops reporting loses its state.
    if (!status) {
      rpcError = std::optional<std::string>(statusQueryFailed);
    } else {
      std::map<std::string, ProjectStatus> live;
      // When the daemon reports a key twice, the later entry wins.
      for (const ProjectStatus& project : status->projects) live.insert_or_assign(project.key, project);
      liveStatus_ = std::move(live);
      rpcError = std::nullopt;
    }
  } else {
    liveStatus_.clear();
  }
  // Runs on every refresh; when nothing changed, the view's snapshot comparison absorbs the equal
  // rows.
  reloadTeams();
}

core::Task<void> SyncSettingsViewModel::setGlobalSyncEnabled(bool enabled) {
  PELK_ASSERT_MAIN();
  // The flag is published and stored before the agent operation starts, so the switch and the
  // setting agree even while the install or uninstall is still running.
  globalSyncEnabled = enabled;
  collaborators_.settings->set(globalSyncEnabledKey, enabled);
  return core::spawn(core::mainExecutor(), [self = shared_from_this(), enabled]() -> core::awaitable<void> {
    const auto service = self->collaborators_.serviceManager;
    if (enabled) {
      co_await service->installAndStart();
    } else {
      co_await service->uninstall();
    }
    co_await self->refreshStatus();
  });
}

// For example, team "Acme" with project "web" gives line id "Acme/web", which is looked up in
// liveStatus_. An empty error string counts as no error.
void SyncSettingsViewModel::reloadTeams() {
  PELK_ASSERT_MAIN();
  std::vector<SyncTeamRow> rows;
  for (const TeamEntry& team : collaborators_.configManager->sortedTeams()) {
    SyncTeamRow row{.id = team.id, .name = team.name, .enabled = team.enabled, .projects = {}};
    for (const ProjectEntry& project : MPDConfigManager::sortedProjects(team)) {
      SyncProjectRow line{.id = team.name + "/" + project.name, .name = project.name, .enabled = project.enabled};
      if (const auto found = liveStatus_.find(line.id); found != liveStatus_.end()) {
        line.liveState = found->second.state;
        if (found->second.error && !found->second.error->empty()) line.liveError = found->second.error;
      }
      row.projects.push_back(std::move(line));
    }
    rows.push_back(std::move(row));
  }
  // The whole vector is assigned at once, so each reload publishes a single change.
  teams = std::move(rows);
}

void SyncSettingsViewModel::setTeamEnabled(const std::string& teamId, bool enabled) {
  PELK_ASSERT_MAIN();
  MPDConfigManager& store = *collaborators_.configManager;
  // The row carries the id as the page spelled it; the store keys it composed.
  const std::string key = CanonicalText::composed(teamId);
  if (store.teams.get().contains(key)) {
    // A changed copy is assigned back rather than edited in place, so the change goes through the
    // published teams value that didCreate listens to.
    MPDConfigManager::TeamMap changed = store.teams.get();
    changed.at(key).enabled = enabled;
    store.teams = std::move(changed);
  }
  store.writeConfig();
}

void SyncSettingsViewModel::setProjectEnabled(const std::string& teamId, const std::string& projectName, bool enabled) {
  PELK_ASSERT_MAIN();
  // The manager handles the key forms and the file write for project switches itself.
  collaborators_.configManager->setProjectEnabled(teamId, projectName, enabled);
}

}  // namespace pelk
