// Refresh, which settles the organisation and fetches its spaces, sessions and share feed
// together, and the share-feed fetches on their own.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Pelk/Account/APIError.h"
#include "Pelk/Account/AuthManager.h"
#include "Pelk/Account/PelkAPIClient.h"
#include "Pelk/Core/KeychainService.h"
#include "Pelk/Core/OrganizationMembership.h"
#include "Pelk/LiveUpdates/RealtimeManager.h"
#include "Pelk/MenuBar/MenuBarViewModel.h"
#include "Pelk/Workspace/BridgeManager.h"
#include "Platform/Core/MainExecutor.h"

namespace pelk {

namespace {

// Waits for a task that may have failed or been cancelled; its outcome no longer matters.
core::awaitable<void> settle(core::Task<void> task) {
  // Swallows every exception, cancellation included.
  try {
    co_await task.value();
  } catch (...) {
  }
}

template <class T>
core::awaitable<void> settleValue(core::Task<T> task) {
  try {
    // The task's value is discarded; only its end matters.
    static_cast<void>(co_await task.value());
  } catch (...) {
  }
}

}  // namespace

core::awaitable<void> MenuBarViewModel::refresh() {
  // Keeps the model alive across the many awaits below.
  const std::shared_ptr<MenuBarViewModel> self = shared_from_this();
  const std::shared_ptr<KeychainService> keychain = collaborators_.authManager->keychain();
  // Waits for the keychain to load, so a token not yet read is not taken for a missing one.
  co_await keychain->loaded();
  const std::optional<std::string> token = keychain->read(AuthManager::tokenKey);
  // Without a token nothing changes: the lists and organisation shown stay as they were.
  if (!token) co_return;
  // Set before any fetch, so it stays updated even when the fetches below fail.
  currentAccountId = RealtimeManager::accountIdFromToken(*token);

  const BridgeManager& bridge = *collaborators_.bridge;
  const std::shared_ptr<PelkAPIClient> api = collaborators_.apiClient;
  if (const std::optional<std::string> bridgeOrg = bridge.activeOrgId.get()) {
    std::optional<std::string> slug = bridge.activeOrgSlug.get() ? bridge.activeOrgSlug.get() : bridgeOrg;
    // The page's organisation wins; adoptOrganization clears the lists only when the id itself
    // changed.
    if (bridgeOrg != orgId.get() || slug != orgSlug.get()) adoptOrganization(bridgeOrg, std::move(slug));
  } else if (!bridge.isWebAppReady.get()) {
    log_.debug("Skipping menu bar refresh until active org is known");
    co_return;
  } else if (!orgId.get()) {
    // Captured before the await so a reset or adoption during the request can be detected.
    const std::uint64_t generation = generation_;
    std::vector<OrganizationMembership> memberships;
    try {
      core::awaitable<std::vector<OrganizationMembership>> requesting =
          api->request<std::vector<OrganizationMembership>>("GET", "/v1/organizations");
      memberships = co_await std::move(requesting);
    } catch (const APIError& error) {
      log_.error("Menu bar refresh failed: %s", error.description());
      // The organisation stays unset, so the next refresh asks again.
      co_return;
    }
    // Someone else settled (or reset) the organisation meanwhile; theirs stands.
    if (generation != generation_ || orgId.get()) co_return;
    // With no memberships no organisation is set, and the check below ends the refresh.
    if (!memberships.empty()) {
      const Organization& organization = memberships.front().org;
      adoptOrganization(organization.id, organization.slug.value_or(organization.id));
    }
  }

  if (!orgId.get()) co_return;
  const std::string id = *orgId.get();
  // This round's id and generation; every publish below is checked against them.
  const std::uint64_t generation = generation_;
  const std::string base = organizationPath(id);

  const auto fetchSpaces = [api, path = base + "/spaces"]() -> core::awaitable<std::vector<Space>> {
    core::awaitable<std::vector<Space>> requesting = api->request<std::vector<Space>>("GET", path);
    co_return co_await std::move(requesting);
  };
  const auto fetchSessions =
      [api, path = base + "/collab-sessions?status=in_progress"]() -> core::awaitable<std::vector<CollabSession>> {
    core::awaitable<std::vector<CollabSession>> requesting = api->request<std::vector<CollabSession>>("GET", path);
    co_return co_await std::move(requesting);
  };
  // The feed goes through fetchNotifications, which makes its own generation check and publishes
  // itself.
  const auto fetchFeed = [self, id]() -> core::awaitable<void> { co_await self->fetchNotifications(id); };
  // All three fetches run at once; they are awaited in the order spaces, sessions, feed.
  const core::Task<std::vector<Space>> spacesTask = core::spawnChild(core::mainExecutor(), fetchSpaces);
  const core::Task<std::vector<CollabSession>> sessionsTask = core::spawnChild(core::mainExecutor(), fetchSessions);
  const core::Task<void> feedTask = core::spawnChild(core::mainExecutor(), fetchFeed);

  // On the first failure the fetches still running are cancelled and waited for.
  bool failed = false;
  try {
    std::vector<Space> fetchedSpaces = co_await spacesTask.value();
    // The list is replaced only while this round is still current; otherwise the fetched list is
    // dropped.
    if (isCurrent(generation, id)) spaces = std::move(fetchedSpaces);
  } catch (const APIError& error) {
    log_.error("Menu bar refresh failed: %s", error.description());
    failed = true;
  }
  // Sessions are awaited only if spaces succeeded.
  if (!failed) {
    try {
      std::vector<CollabSession> fetchedSessions = co_await sessionsTask.value();
      if (isCurrent(generation, id)) activeSessions = std::move(fetchedSessions);
    } catch (const APIError& error) {
      log_.error("Menu bar refresh failed: %s", error.description());
      failed = true;
    }
  }
  // Cancelling the feed task makes fetchNotifications publish nothing; a failed refresh leaves the
  // earlier feed, spaces and sessions in place.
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
  // Live updates are connected only when the token gave an account id.
  if (const std::optional<std::string> account = currentAccountId.get()) {
    const std::shared_ptr<RealtimeManager> realtime = collaborators_.realtime;
    co_await realtime->connect(id, *account);
  }
}

void MenuBarViewModel::logRefreshSummary() {
  // Logs the published values, which may be older than this round when a piece kept its previous
  // value.
  log_.info("Refresh: %ld in_progress sessions, %ld spaces, %ld unread notifications",
            static_cast<long>(activeSessions.get().size()), static_cast<long>(spaces.get().size()),
            static_cast<long>(unreadCount.get()));
  for (const CollabSession& session : activeSessions.get()) {
    // "nil" stands for a session without a space id.
    log_.info("  Session %s: spaceId=%s, humanCount=%ld", session.id, session.spaceId.value_or("nil"),
              static_cast<long>(humanCount(session)));
  }
}

core::awaitable<void> MenuBarViewModel::fetchNotifications(std::string id) {
  const std::shared_ptr<MenuBarViewModel> self = shared_from_this();
  // Captured before the fetches, so a reset or organisation change while they run stops the
  // publish below.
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
    // The three fetches catch APIError themselves and return nothing, so an exception here means
    // cancellation or another failure.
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
  // Work for an organisation no longer shown, or from before a reset, publishes nothing.
  if (!isCurrent(generation, id)) co_return;
  // Each part is published on its own: a part that failed keeps its previous value, so the count
  // may update while a list stays old.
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
    // An APIError is logged and yields nothing; any other exception goes on to the caller.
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
    // The path already carries its query, and it is named in the failure log.
    co_return std::move(reply.data);
  } catch (const APIError& error) {
    log_.error("Failed to fetch notifications for %s: %s", path, error.description());
  }
  co_return std::nullopt;
}

}  // namespace pelk
