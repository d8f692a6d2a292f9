#include "Pelk/MenuBar/MenuBarViewModel.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <utility>

#include "Pelk/Account/APIError.h"
#include "Pelk/Account/AuthManager.h"
#include "Pelk/Account/PelkAPIClient.h"
#include "Pelk/Core/AppNotificationName.h"
#include "Pelk/Core/KeychainService.h"
#include "Pelk/Core/OrganizationMembership.h"
#include "Pelk/Core/RecordReader.h"
#include "Pelk/LiveUpdates/RealtimeManager.h"
#include "Pelk/Workspace/BridgeManager.h"
#include "Pelk/Workspace/NavigationState.h"
#include "Platform/Core/CancellationError.h"
#include "Platform/Core/Clock.h"
#include "Platform/Core/MainExecutor.h"
#include "Platform/Core/URL.h"

namespace pelk {

namespace {

// Waits for a task that may have failed or been cancelled; its outcome no longer matters.
core::awaitable<void> settle(core::Task<void> task) {
  try {
    co_await task.value();
  } catch (...) {
  }
}

template <class T>
core::awaitable<void> settleValue(core::Task<T> task) {
  try {
    static_cast<void>(co_await task.value());
  } catch (...) {
  }
}

// `id` as one path segment. "." and ".." are spelled with escapes: the transport resolves them as
// dot segments, which would take the request to another route.
std::string pathSegment(const std::string& id) {
  if (id == ".") return "%2E";
  if (id == "..") return "%2E%2E";
  return core::percentEncode(id);
}

}  // namespace

std::shared_ptr<MenuBarViewModel> MenuBarViewModel::create(Collaborators collaborators) {
  auto model = std::make_shared<MenuBarViewModel>(std::move(collaborators));
  model->start();
  return model;
}

MenuBarViewModel::MenuBarViewModel(Collaborators collaborators)
    : collaborators_(std::move(collaborators)), log_("com.pelk.desktop", "MenuBarViewModel") {
  const auto changed = [this](const auto&) { objectDidChange_.emit(); };
  activeSessions.didChange().connect(changed);
  spaces.didChange().connect(changed);
  orgId.didChange().connect(changed);
  orgSlug.didChange().connect(changed);
  currentAccountId.didChange().connect(changed);
  notifications.didChange().connect(changed);
  sharedByYouNotifications.didChange().connect(changed);
  unreadCount.didChange().connect(changed);
}

// The observers go first, so that no post reaches a model being destroyed.
MenuBarViewModel::~MenuBarViewModel() {
  notificationObservers_.clear();
  if (pollTask_) pollTask_->cancel();
}

void MenuBarViewModel::start() {
  startPolling();
  registerObservers();
}

bool MenuBarViewModel::hasStoredToken() const {
  return collaborators_.authManager->keychain().read(AuthManager::tokenKey).has_value();
}

void MenuBarViewModel::startPolling() {
  // The start-up task keeps the model until its refresh ends.
  core::spawn(core::mainExecutor(), [self = shared_from_this()]() -> core::awaitable<void> {
    const std::shared_ptr<core::Clock> clock = self->collaborators_.clock;
    for (int check = 0; check < startupTokenChecks; ++check) {
      if (self->hasStoredToken()) break;
      try {
        co_await clock->sleep(core::seconds(startupTokenCheckInterval));
      } catch (const core::CancellationError&) {
        // Counted like a finished wait.
      }
    }
    co_await self->refresh();
  });

  // A repeating timer: each firing's refresh runs in its own task, so a slow refresh does not
  // move the next firing.
  pollTask_ = core::spawn(core::mainExecutor(),
                          [weak = weak_from_this(), clock = collaborators_.clock]() -> core::awaitable<void> {
                            const core::Duration interval = core::seconds(pollInterval);
                            core::Duration deadline = clock->now();
                            for (;;) {
                              deadline += interval;
                              co_await clock->sleepUntil(deadline);  // throws once the model cancels the poll
                              if (weak.expired()) co_return;
                              core::spawn(core::mainExecutor(), [weak]() -> core::awaitable<void> {
                                const std::shared_ptr<MenuBarViewModel> self = weak.lock();
                                if (!self) co_return;
                                co_await self->refresh();
                              });
                            }
                          });
}

void MenuBarViewModel::registerObservers() {
  core::NotificationCenter& center = *collaborators_.notifications;
  const auto observe = [this, &center](std::string_view name, std::function<void()> handler) {
    notificationObservers_.push_back(center.addObserver(std::string(name), core::mainExecutor(), std::move(handler)));
  };
  const std::weak_ptr<MenuBarViewModel> weak = weak_from_this();

  observe(AppNotificationName::sessionStateChanged, [weak] {
    core::spawn(core::mainExecutor(), [weak]() -> core::awaitable<void> {
      const std::shared_ptr<MenuBarViewModel> self = weak.lock();
      if (!self) co_return;
      co_await self->refresh();
    });
  });
  observe(AppNotificationName::shareNotificationsChanged, [weak] {
    core::spawn(core::mainExecutor(), [weak]() -> core::awaitable<void> {
      const std::shared_ptr<MenuBarViewModel> self = weak.lock();
      if (!self || !self->orgId.get()) co_return;
      const std::string id = *self->orgId.get();
      co_await self->fetchNotifications(id);
    });
  });
  observe(AppNotificationName::backendConfigurationChanged, [weak] {
    if (const auto self = weak.lock()) self->handleBackendConfigurationChanged();
  });
  observe(AppNotificationName::activeOrgChanged, [weak] {
    core::spawn(core::mainExecutor(), [weak]() -> core::awaitable<void> {
      const std::shared_ptr<MenuBarViewModel> self = weak.lock();
      if (!self) co_return;
      co_await self->handleActiveOrgChanged();
    });
  });
}

void MenuBarViewModel::handleBackendConfigurationChanged() {
  core::spawn(core::mainExecutor(), [weak = weak_from_this()]() -> core::awaitable<void> {
    std::shared_ptr<MenuBarViewModel> self = weak.lock();
    if (!self) co_return;
    self->resetState();
    const std::shared_ptr<AuthManager> auth = self->collaborators_.authManager;
    // The model is not kept alive across the session check: a model gone meanwhile stops here.
    self.reset();
    co_await auth->handleBackendChange();
    self = weak.lock();
    if (!self) co_return;
    co_await self->refresh();
  });
}

void MenuBarViewModel::resetState() {
  ++generation_;
  orgId = std::nullopt;
  orgSlug = std::nullopt;
  currentAccountId = std::nullopt;
  spaces.set({});
  activeSessions.set({});
  notifications.set({});
  sharedByYouNotifications.set({});
  unreadCount = 0;
}

void MenuBarViewModel::adoptOrganization(std::optional<std::string> id, std::optional<std::string> slug) {
  if (id != orgId.get()) {
    ++generation_;
    // The previous organisation's lists would otherwise stay under this one until its fetches
    // succeed, and its items would be acted on in this one's name.
    spaces.set({});
    activeSessions.set({});
    notifications.set({});
    sharedByYouNotifications.set({});
    unreadCount = 0;
  }
  orgId = std::move(id);
  orgSlug = std::move(slug);
}

bool MenuBarViewModel::isCurrent(std::uint64_t generation, const std::string& id) const {
  return generation == generation_ && orgId.get() == id;
}

core::awaitable<void> MenuBarViewModel::handleActiveOrgChanged() {
  const BridgeManager& bridge = *collaborators_.bridge;
  std::optional<std::string> newId = bridge.activeOrgId.get();
  std::optional<std::string> newSlug = bridge.activeOrgSlug.get() ? bridge.activeOrgSlug.get() : newId;
  if (newId == orgId.get() && newSlug == orgSlug.get()) co_return;

  resetState();
  orgId = newId;
  orgSlug = std::move(newSlug);
  const std::shared_ptr<RealtimeManager> realtime = collaborators_.realtime;
  co_await realtime->disconnect();
  if (!newId) co_return;
  co_await refresh();
}

// --- Live sessions ---

bool MenuBarViewModel::isHumanAndPresent(const std::string& participantId,
                                         const std::vector<ParticipationPeriod>& periods) {
  if (participantId.starts_with("agent-") || participantId.starts_with("agent_")) return false;
  return !periods.empty() && !periods.back().leftAt.has_value();
}

namespace {

std::int64_t humanCount(const CollabSession& session) {
  if (!session.participants) return 0;
  std::int64_t count = 0;
  for (const auto& [id, periods] : *session.participants) {
    if (MenuBarViewModel::isHumanAndPresent(id, periods)) ++count;
  }
  return count;
}

}  // namespace

bool MenuBarViewModel::hasActiveHumanSessions() const {
  for (const CollabSession& session : activeSessions.get()) {
    if (humanCount(session) > 0) return true;
  }
  return false;
}

std::vector<CollabSession> MenuBarViewModel::humanSessions(const std::string& spaceId) const {
  std::vector<CollabSession> sessions;
  for (const CollabSession& session : activeSessions.get()) {
    if (session.spaceId == spaceId && humanCount(session) > 0) sessions.push_back(session);
  }
  return sessions;
}

std::vector<std::string> MenuBarViewModel::humanParticipantNames(const std::string& spaceId) const {
  std::vector<std::string> names;
  std::set<std::string> seen;
  for (const CollabSession& session : humanSessions(spaceId)) {
    for (const auto& [id, periods] : *session.participants) {
      if (!isHumanAndPresent(id, periods)) continue;
      std::string name = periods.back().displayName.value_or(id);
      if (seen.insert(name).second) names.push_back(std::move(name));
    }
  }
  return names;
}

// --- Refresh and the feed ---

std::string MenuBarViewModel::shareNotificationsPath(const std::string& id) {
  return "/v1/organizations/" + pathSegment(id) + "/share-notifications";
}

core::awaitable<void> MenuBarViewModel::refresh() {
  const std::shared_ptr<MenuBarViewModel> self = shared_from_this();
  const std::optional<std::string> token = collaborators_.authManager->keychain().read(AuthManager::tokenKey);
  if (!token) co_return;
  currentAccountId = RealtimeManager::accountIdFromToken(*token);

  const BridgeManager& bridge = *collaborators_.bridge;
  const std::shared_ptr<PelkAPIClient> api = collaborators_.apiClient;
  if (const std::optional<std::string> bridgeOrg = bridge.activeOrgId.get()) {
    std::optional<std::string> slug = bridge.activeOrgSlug.get() ? bridge.activeOrgSlug.get() : bridgeOrg;
    if (bridgeOrg != orgId.get() || slug != orgSlug.get()) adoptOrganization(bridgeOrg, std::move(slug));
  } else if (!bridge.isWebAppReady.get()) {
    log_.debug("Skipping menu bar refresh until active org is known");
    co_return;
  } else if (!orgId.get()) {
    const std::uint64_t generation = generation_;
    std::vector<OrganizationMembership> memberships;
    try {
      core::awaitable<std::vector<OrganizationMembership>> requesting =
          api->request<std::vector<OrganizationMembership>>("GET", "/v1/organizations");
      memberships = co_await std::move(requesting);
    } catch (const APIError& error) {
      log_.error("Menu bar refresh failed: %s", error.description());
      co_return;
    }
    // Someone else settled (or reset) the organisation meanwhile; theirs stands.
    if (generation != generation_ || orgId.get()) co_return;
    if (!memberships.empty()) {
      const Organization& organization = memberships.front().org;
      adoptOrganization(organization.id, organization.slug.value_or(organization.id));
    }
  }

  if (!orgId.get()) co_return;
  const std::string id = *orgId.get();
  const std::uint64_t generation = generation_;
  const std::string base = "/v1/organizations/" + pathSegment(id);

  const auto fetchSpaces = [api, path = base + "/spaces"]() -> core::awaitable<std::vector<Space>> {
    core::awaitable<std::vector<Space>> requesting = api->request<std::vector<Space>>("GET", path);
    co_return co_await std::move(requesting);
  };
  const auto fetchSessions =
      [api, path = base + "/collab-sessions?status=in_progress"]() -> core::awaitable<std::vector<CollabSession>> {
    core::awaitable<std::vector<CollabSession>> requesting = api->request<std::vector<CollabSession>>("GET", path);
    co_return co_await std::move(requesting);
  };
  const auto fetchFeed = [self, id]() -> core::awaitable<void> { co_await self->fetchNotifications(id); };
  const core::Task<std::vector<Space>> spacesTask = core::spawnChild(core::mainExecutor(), fetchSpaces);
  const core::Task<std::vector<CollabSession>> sessionsTask = core::spawnChild(core::mainExecutor(), fetchSessions);
  const core::Task<void> feedTask = core::spawnChild(core::mainExecutor(), fetchFeed);

  // On the first failure the fetches still running are cancelled and waited for.
  bool failed = false;
  try {
    std::vector<Space> fetchedSpaces = co_await spacesTask.value();
    if (isCurrent(generation, id)) spaces = std::move(fetchedSpaces);
  } catch (const APIError& error) {
    log_.error("Menu bar refresh failed: %s", error.description());
    failed = true;
  }
  if (!failed) {
    try {
      std::vector<CollabSession> fetchedSessions = co_await sessionsTask.value();
      if (isCurrent(generation, id)) activeSessions = std::move(fetchedSessions);
    } catch (const APIError& error) {
      log_.error("Menu bar refresh failed: %s", error.description());
      failed = true;
    }
  }
  if (failed) {
    sessionsTask.cancel();
    feedTask.cancel();
    core::awaitable<void> sessionsDone = settleValue(sessionsTask);
    co_await std::move(sessionsDone);
    core::awaitable<void> feedDone = settle(feedTask);
    co_await std::move(feedDone);
    co_return;
  }
  core::awaitable<void> feedDone = settle(feedTask);
  co_await std::move(feedDone);

  // Another organisation (or none) is shown now: this refresh's summary and connect are stale.
  if (!isCurrent(generation, id)) co_return;
  logRefreshSummary();
  if (const std::optional<std::string> account = currentAccountId.get()) {
    const std::shared_ptr<RealtimeManager> realtime = collaborators_.realtime;
    co_await realtime->connect(id, *account);
  }
}

void MenuBarViewModel::logRefreshSummary() {
  log_.info("Refresh: %ld in_progress sessions, %ld spaces, %ld unread notifications",
            static_cast<long>(activeSessions.get().size()), static_cast<long>(spaces.get().size()),
            static_cast<long>(unreadCount.get()));
  for (const CollabSession& session : activeSessions.get()) {
    log_.info("  Session %s: spaceId=%s, humanCount=%ld", session.id, session.spaceId.value_or("nil"),
              static_cast<long>(humanCount(session)));
  }
}

core::awaitable<void> MenuBarViewModel::fetchNotifications(std::string id) {
  const std::shared_ptr<MenuBarViewModel> self = shared_from_this();
  const std::uint64_t generation = generation_;
  const std::string base = shareNotificationsPath(id);

  const auto count = [self, id]() -> core::awaitable<std::optional<std::int64_t>> {
    co_return co_await self->fetchUnreadCount(id);
  };
  const auto forYou =
      [self, path = base + "?limit=10"]() -> core::awaitable<std::optional<std::vector<ShareNotificationItem>>> {
    co_return co_await self->fetchNotificationList(path);
  };
  const auto shared =
      [self,
       path = base + "?limit=10&role=actor"]() -> core::awaitable<std::optional<std::vector<ShareNotificationItem>>> {
    co_return co_await self->fetchNotificationList(path);
  };
  const core::Task<std::optional<std::int64_t>> countTask = core::spawnChild(core::mainExecutor(), count);
  const core::Task<std::optional<std::vector<ShareNotificationItem>>> forYouTask =
      core::spawnChild(core::mainExecutor(), forYou);
  const core::Task<std::optional<std::vector<ShareNotificationItem>>> sharedTask =
      core::spawnChild(core::mainExecutor(), shared);

  std::optional<std::int64_t> fetchedCount;
  std::optional<std::vector<ShareNotificationItem>> fetchedForYou;
  std::optional<std::vector<ShareNotificationItem>> fetchedShared;
  bool cancelled = false;
  try {
    fetchedCount = co_await countTask.value();
    fetchedForYou = co_await forYouTask.value();
    fetchedShared = co_await sharedTask.value();
  } catch (...) {
    cancelled = true;
  }
  if (cancelled) {
    // Cancelled with the refresh that started it: wait for the others and publish nothing.
    core::awaitable<void> forYouDone = settleValue(forYouTask);
    co_await std::move(forYouDone);
    core::awaitable<void> sharedDone = settleValue(sharedTask);
    co_await std::move(sharedDone);
    co_return;
  }
  if (!isCurrent(generation, id)) co_return;
  if (fetchedCount) unreadCount = *fetchedCount;
  if (fetchedForYou) notifications = std::move(*fetchedForYou);
  if (fetchedShared) sharedByYouNotifications = std::move(*fetchedShared);
  log_.info("Fetched %ld for-you notifications, %ld shared-by-you notifications, %ld unread",
            static_cast<long>(notifications.get().size()), static_cast<long>(sharedByYouNotifications.get().size()),
            static_cast<long>(unreadCount.get()));
}

core::awaitable<std::optional<std::int64_t>> MenuBarViewModel::fetchUnreadCount(std::string id) {
  const std::shared_ptr<PelkAPIClient> api = collaborators_.apiClient;
  const std::string path = shareNotificationsPath(id) + "/unread-count";
  try {
    core::awaitable<CountResponse> requesting = api->request<CountResponse>("GET", path, std::nullopt, false, false);
    const CountResponse reply = co_await std::move(requesting);
    co_return reply.count;
  } catch (const APIError& error) {
    log_.error("Failed to fetch unread count: %s", error.description());
  }
  co_return std::nullopt;
}

core::awaitable<std::optional<std::vector<ShareNotificationItem>>> MenuBarViewModel::fetchNotificationList(
    std::string path) {
  const std::shared_ptr<PelkAPIClient> api = collaborators_.apiClient;
  try {
    core::awaitable<NotificationsResponse> requesting =
        api->request<NotificationsResponse>("GET", path, std::nullopt, false, false);
    NotificationsResponse reply = co_await std::move(requesting);
    co_return std::move(reply.data);
  } catch (const APIError& error) {
    log_.error("Failed to fetch notifications for %s: %s", path, error.description());
  }
  co_return std::nullopt;
}

// --- Actions ---

core::awaitable<bool> MenuBarViewModel::presentMainWindow(OpenWindowAction openWindow) {
  if (!collaborators_.ensureMainWindow) co_return false;
  const MainWindowPresenter present = collaborators_.ensureMainWindow;
  core::awaitable<bool> presenting = present(std::move(openWindow));
  co_return co_await std::move(presenting);
}

core::awaitable<bool> MenuBarViewModel::askToLeaveCall(std::string destination) {
  if (!collaborators_.confirmLeaveCall) co_return false;
  const LeaveCallConfirmation confirm = collaborators_.confirmLeaveCall;
  core::awaitable<bool> asking = confirm(std::move(destination));
  co_return co_await std::move(asking);
}

core::awaitable<bool> MenuBarViewModel::confirmUnshare(std::string title, std::string recipientName) {
  if (!collaborators_.confirmUnshare) co_return false;
  const UnshareConfirmation confirm = collaborators_.confirmUnshare;
  core::awaitable<bool> asking = confirm(std::move(title), std::move(recipientName));
  co_return co_await std::move(asking);
}

core::awaitable<void> MenuBarViewModel::openMainWindow(OpenWindowAction openWindow) {
  const std::shared_ptr<MenuBarViewModel> self = shared_from_this();
  core::awaitable<bool> presenting = presentMainWindow(std::move(openWindow));
  static_cast<void>(co_await std::move(presenting));
}

core::awaitable<void> MenuBarViewModel::joinSession(OpenWindowAction openWindow, CollabSession session) {
  const std::shared_ptr<MenuBarViewModel> self = shared_from_this();
  // The organisation and space the session was listed in: another may be shown once the window
  // has come.
  const std::optional<std::string> slug = orgSlug.get();
  std::optional<Space> found;
  for (const Space& space : spaces.get()) {
    if (session.spaceId && space.id == *session.spaceId) {
      found = space;
      break;
    }
  }
  core::awaitable<bool> presenting = presentMainWindow(std::move(openWindow));
  if (!co_await std::move(presenting)) co_return;
  if (!slug) co_return;
  // An unlisted space has no name to show: an empty one would read as a space called "".
  collaborators_.navigation->joinSession(*slug, found ? found->slug : std::string(), session.id,
                                         found ? std::optional<std::string>(found->name) : std::nullopt);
}

core::awaitable<void> MenuBarViewModel::openSpace(OpenWindowAction openWindow, Space space) {
  const std::shared_ptr<MenuBarViewModel> self = shared_from_this();
  // The organisation the space was listed in.
  const std::optional<std::string> slug = orgSlug.get();
  core::awaitable<bool> presenting = presentMainWindow(std::move(openWindow));
  if (!co_await std::move(presenting)) co_return;
  if (!slug) co_return;
  if (isInCall() && collaborators_.navigation->currentSpaceSlug.get() != space.slug) {
    core::awaitable<bool> asking = askToLeaveCall(space.name);
    if (!co_await std::move(asking)) co_return;
  }
  collaborators_.navigation->navigateToSpace(*slug, space.slug, space.name);
}

core::awaitable<bool> MenuBarViewModel::openNotification(OpenWindowAction openWindow, ShareNotificationItem item) {
  const std::shared_ptr<MenuBarViewModel> self = shared_from_this();
  core::awaitable<bool> presenting = presentMainWindow(std::move(openWindow));
  if (!co_await std::move(presenting)) co_return false;
  // Only an in-app path goes to the page; the window has come forward either way.
  const bool navigates = item.resourceUrl && isInAppPath(*item.resourceUrl);
  if (isInCall() && navigates) {
    const std::optional<std::string> target = spaceSlug(*item.resourceUrl);
    if (target && collaborators_.navigation->currentSpaceSlug.get() != target) {
      core::awaitable<bool> asking = askToLeaveCall(item.title);
      if (!co_await std::move(asking)) co_return false;
    }
  }
  if (navigates) {
    nlohmann::json payload = {{"path", *item.resourceUrl}};
    collaborators_.bridge->send("navigate", std::move(payload));
  }
  co_return true;
}

core::awaitable<void> MenuBarViewModel::openForYouNotification(OpenWindowAction openWindow,
                                                               ShareNotificationItem item) {
  const std::shared_ptr<MenuBarViewModel> self = shared_from_this();
  // The item's own organisation: another may be shown once the window has come.
  const std::optional<std::string> itemOrgId = orgId.get();
  core::awaitable<bool> opening = openNotification(std::move(openWindow), item);
  const bool opened = co_await std::move(opening);
  if (!opened || !item.isUnread() || !itemOrgId) co_return;
  core::spawn(core::mainExecutor(), [weak = weak_from_this(), id = *itemOrgId, item]() -> core::awaitable<void> {
    const std::shared_ptr<MenuBarViewModel> model = weak.lock();
    if (!model) co_return;
    co_await model->markRead(id, item);
  });
}

core::awaitable<void> MenuBarViewModel::openSharedNotification(OpenWindowAction openWindow,
                                                               ShareNotificationItem item) {
  const std::shared_ptr<MenuBarViewModel> self = shared_from_this();
  core::awaitable<bool> opening = openNotification(std::move(openWindow), std::move(item));
  static_cast<void>(co_await std::move(opening));
}

std::string MenuBarViewModel::shareNotificationPath(const std::string& id, const std::string& itemId) {
  return shareNotificationsPath(id) + "/" + pathSegment(itemId);
}

core::awaitable<void> MenuBarViewModel::markRead(std::string id, ShareNotificationItem item) {
  const std::shared_ptr<MenuBarViewModel> self = shared_from_this();
  const std::shared_ptr<PelkAPIClient> api = collaborators_.apiClient;
  const std::string path = shareNotificationPath(id, item.id) + "/read";
  try {
    core::awaitable<SuccessResponse> requesting =
        api->request<SuccessResponse>("PATCH", path, std::nullopt, false, false);
    static_cast<void>(co_await std::move(requesting));
  } catch (const APIError& error) {
    log_.error("Failed to mark notification read: %s", error.description());
  }
  co_await fetchNotifications(id);
}

core::awaitable<void> MenuBarViewModel::markAllRead(std::string id) {
  const std::shared_ptr<MenuBarViewModel> self = shared_from_this();
  const std::shared_ptr<PelkAPIClient> api = collaborators_.apiClient;
  const std::string path = shareNotificationsPath(id) + "/read-all";
  try {
    core::awaitable<SuccessResponse> requesting =
        api->request<SuccessResponse>("PATCH", path, std::nullopt, false, false);
    static_cast<void>(co_await std::move(requesting));
  } catch (const APIError& error) {
    log_.error("Failed to mark all notifications read: %s", error.description());
  }
  co_await fetchNotifications(id);
}

core::awaitable<void> MenuBarViewModel::toggleReaction(std::string id, ShareNotificationItem item,
                                                       ReactionEmoji emoji) {
  const std::shared_ptr<MenuBarViewModel> self = shared_from_this();
  const std::shared_ptr<PelkAPIClient> api = collaborators_.apiClient;
  const bool removing = item.hasReaction(emoji, currentAccountId.get());
  const std::string path = shareNotificationPath(id, item.id) + "/reactions";
  try {
    const nlohmann::json::object_t object = {{"emoji", std::string(rawValue(emoji))}};
    const std::optional<std::string> body = api->serializeBody(object);
    if (removing) {
      core::awaitable<SuccessResponse> requesting = api->request<SuccessResponse>("DELETE", path, body, false, false);
      static_cast<void>(co_await std::move(requesting));
    } else {
      core::awaitable<ReactionMutationResponse> requesting =
          api->request<ReactionMutationResponse>("POST", path, body, false, false);
      static_cast<void>(co_await std::move(requesting));
    }
  } catch (const APIError& error) {
    log_.error("Failed to update reaction: %s", error.description());
  }
  co_await fetchNotifications(id);
}

core::awaitable<void> MenuBarViewModel::unshare(std::string id, ShareNotificationItem item) {
  const std::shared_ptr<MenuBarViewModel> self = shared_from_this();
  const std::shared_ptr<PelkAPIClient> api = collaborators_.apiClient;
  const std::string path = shareNotificationPath(id, item.id);
  try {
    core::awaitable<SuccessResponse> requesting =
        api->request<SuccessResponse>("DELETE", path, std::nullopt, false, false);
    static_cast<void>(co_await std::move(requesting));
  } catch (const APIError& error) {
    log_.error("Failed to unshare notification: %s", error.description());
  }
  co_await fetchNotifications(id);
}

bool MenuBarViewModel::isInCall() const {
  const std::optional<nlohmann::json>& state = collaborators_.bridge->sessionState.get();
  if (!state || !state->is_object()) return false;
  const auto status = state->find("status");
  return status != state->end() && status->is_string() && status->get_ref<const std::string&>() == "connected";
}

std::optional<std::string> MenuBarViewModel::spaceSlug(const std::string& resourcePath) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (start <= resourcePath.size()) {
    const std::size_t end = std::min(resourcePath.find('/', start), resourcePath.size());
    if (end > start) pieces.push_back(resourcePath.substr(start, end - start));
    start = end + 1;
  }
  if (pieces.size() > 2 && pieces[0] == "spaces") return pieces[2];
  return std::nullopt;
}

bool MenuBarViewModel::isInAppPath(const std::string& resourceUrl) {
  if (!resourceUrl.starts_with("/")) return false;
  // The page's address parser reads a backslash as a slash, so "/\" leaves the origin like "//".
  if (resourceUrl.size() > 1 && (resourceUrl[1] == '/' || resourceUrl[1] == '\\')) return false;
  for (const char c : resourceUrl) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return false;
  }
  return true;
}

// --- Reply records ---

void from_json(const nlohmann::json& json, MenuBarViewModel::SuccessResponse& record) {
  const RecordReader reader(json);
  record.success = reader.required<bool>("success");
}

// Read bare or from a {"data": ...} wrapper: the service has sent both forms.
void from_json(const nlohmann::json& json, MenuBarViewModel::ReactionMutationResponse& record) {
  const bool wrapped = json.is_object() && json.contains("data") && json["data"].is_object();
  const RecordReader reader(wrapped ? json["data"] : json);
  record = MenuBarViewModel::ReactionMutationResponse{
      .notificationId = reader.required<std::string>("notificationId"),
      .userId = reader.required<std::string>("userId"),
      .emoji = reader.required<ReactionEmoji>("emoji"),
  };
}

void from_json(const nlohmann::json& json, MenuBarViewModel::CountResponse& record) {
  const RecordReader reader(json);
  record.count = reader.required<std::int64_t>("count");
}

void from_json(const nlohmann::json& json, MenuBarViewModel::NotificationsResponse& record) {
  const RecordReader reader(json);
  record.data = reader.required<std::vector<ShareNotificationItem>>("data");
}

}  // namespace pelk
