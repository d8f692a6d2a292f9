#pragma once

#include <sigc++/signal.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "Pelk/Core/CollabSession.h"
#include "Pelk/Core/Space.h"
#include "Pelk/MenuBar/ReactionEmoji.h"
#include "Pelk/MenuBar/ShareNotificationItem.h"
#include "Platform/Core/Asio.h"
#include "Platform/Core/Logger.h"
#include "Platform/Core/NotificationCenter.h"
#include "Platform/Core/Published.h"
#include "Platform/Core/Task.h"

namespace pelk {

class AuthManager;
class BridgeManager;
class NavigationState;
class PelkAPIClient;
class RealtimeManager;

namespace core {
class Clock;
}

// The menu-bar model: one per process, made when the application first builds its scenes, and
// kept for its life.
//
// It shows one organisation: its spaces, its live collab sessions and the user's share feed,
// fetched by refresh() at start-up (as soon as a token is stored, checked 50 times 0.1 s
// apart), every 300 s, on "sessionStateChanged" and after a backend or organisation change;
// "shareNotificationsChanged" fetches the feed alone. Failures are logged and the previous
// values stay.
//
// Work for one organisation never shows under another: every change of organisation and every
// reset starts a new generation, and a refresh or feed fetch publishes only while its own
// generation (and organisation) is still current. Ids from the service or the page go into
// request paths percent-encoded, so none can change a path or its query.
//
// Made with create() (or std::make_shared followed by start()): its tasks hold it weakly, all but
// the start-up task, which keeps it until its first refresh ends.
//
// Thread-safety: main actor only.
class MenuBarViewModel : public std::enable_shared_from_this<MenuBarViewModel> {
 public:
  // Opens the application's main window (the calling view's action).
  using OpenWindowAction = std::function<void()>;
  // Brings the main window to the front, opening it through the action when there is none; true
  // when a main window is in front.
  using MainWindowPresenter = std::function<core::awaitable<bool>(OpenWindowAction)>;
  // Asks whether to leave the current call for the named destination; true to leave.
  using LeaveCallConfirmation = std::function<core::awaitable<bool>(std::string)>;
  // Asks whether to unshare the titled item from the named recipient; true to unshare.
  using UnshareConfirmation = std::function<core::awaitable<bool>(std::string, std::string)>;

  struct Collaborators {
    std::shared_ptr<AuthManager> authManager;  // the token's keychain; the backend change's clearing
    std::shared_ptr<PelkAPIClient> apiClient;  // every backend request
    std::shared_ptr<BridgeManager> bridge;     // the page's organisation, its readiness and call state
    std::shared_ptr<RealtimeManager> realtime;
    std::shared_ptr<NavigationState> navigation;
    std::shared_ptr<core::Clock> clock;  // the start-up checks and the poll
    core::NotificationCenter* notifications = &core::NotificationCenter::defaultCenter();
    // The window and dialog side of the open operations; without them those do nothing.
    MainWindowPresenter ensureMainWindow;
    LeaveCallConfirmation confirmLeaveCall;
    UnshareConfirmation confirmUnshare;
  };

  // The bodies of the share-feed replies. Only whether a mutation succeeded matters; their
  // content is read and dropped.
  struct SuccessResponse {
    bool success = false;
  };
  struct ReactionMutationResponse {
    std::string notificationId;
    std::string userId;
    ReactionEmoji emoji = ReactionEmoji::thumbsUp;
  };
  struct CountResponse {
    std::int64_t count = 0;
  };
  struct NotificationsResponse {
    std::vector<ShareNotificationItem> data;
  };

  static constexpr int startupTokenChecks = 50;
  static constexpr double startupTokenCheckInterval = 0.1;
  static constexpr double pollInterval = 300.0;

  // Makes the model and starts it.
  static std::shared_ptr<MenuBarViewModel> create(Collaborators collaborators);

  explicit MenuBarViewModel(Collaborators collaborators);
  virtual ~MenuBarViewModel();
  MenuBarViewModel(const MenuBarViewModel&) = delete;
  MenuBarViewModel& operator=(const MenuBarViewModel&) = delete;

  // Starts polling and registers the four observers; once, right after construction (create()
  // does it).
  void start();

  // The organisation's collab sessions in progress.
  core::Published<std::vector<CollabSession>> activeSessions;
  core::Published<std::vector<Space>> spaces;
  core::Published<std::optional<std::string>> orgId;
  // The organisation's slug, or its id when no slug is known.
  core::Published<std::optional<std::string>> orgSlug;
  // The signed-in account's id, read from the access token.
  core::Published<std::optional<std::string>> currentAccountId;
  // Shares addressed to the user ("For You").
  core::Published<std::vector<ShareNotificationItem>> notifications;
  // Shares the user sent ("Shared").
  core::Published<std::vector<ShareNotificationItem>> sharedByYouNotifications;
  // The service's count of the user's unread shares.
  core::Published<std::int64_t> unreadCount{0};

  // Told after any published field changes, so views that read computed members redraw too.
  sigc::signal<void()>& objectDidChange() noexcept { return objectDidChange_; }

  // True when a session in progress has at least one human participant still in it.
  bool hasActiveHumanSessions() const;
  // The sessions of space `spaceId` with a human participant still in them, in list order.
  std::vector<CollabSession> humanSessions(const std::string& spaceId) const;
  // The names of those participants, each once, in the order met.
  std::vector<std::string> humanParticipantNames(const std::string& spaceId) const;
  // Whether a participant (key and periods) is a person who has not left.
  static bool isHumanAndPresent(const std::string& participantId, const std::vector<ParticipationPeriod>& periods);

  // The observer of "backendConfigurationChanged": starts a task that resets, has the
  // authentication manager clear the old backend's session and check again, then refreshes.
  void handleBackendConfigurationChanged();

  // Forgets everything shown: organisation, account, lists, unread count. Starts a new generation.
  void resetState();

  // Adopts the page's organisation: when it differs, resets, disconnects live updates and (with
  // an organisation) refreshes.
  core::awaitable<void> handleActiveOrgChanged();

  // Brings everything up to date; never throws. Virtual: tests watch when it runs.
  virtual core::awaitable<void> refresh();

  // Fetches the unread count and both share lists of `orgId` together.
  core::awaitable<void> fetchNotifications(std::string orgId);
  core::awaitable<std::optional<std::int64_t>> fetchUnreadCount(std::string orgId);
  core::awaitable<std::optional<std::vector<ShareNotificationItem>>> fetchNotificationList(std::string path);

  // The open operations: each first brings the main window forward (and stops when none came).
  core::awaitable<void> openMainWindow(OpenWindowAction openWindow);
  // Joins in the main window, in the organisation shown once the window is up; a session whose
  // space that organisation does not list is joined with an empty slug and no space name.
  core::awaitable<void> joinSession(OpenWindowAction openWindow, CollabSession session);
  // Asks before leaving a call for another space; opens it in the organisation shown once the
  // window is up.
  core::awaitable<void> openSpace(OpenWindowAction openWindow, Space space);
  // Shows the item's resource in the page when its address is an in-app path; false when no
  // window came or the user chose to stay in the call.
  core::awaitable<bool> openNotification(OpenWindowAction openWindow, ShareNotificationItem item);
  // Opens, then marks an unread item read in a task of its own, in the organisation shown once it
  // is open.
  core::awaitable<void> openForYouNotification(OpenWindowAction openWindow, ShareNotificationItem item);
  core::awaitable<void> openSharedNotification(OpenWindowAction openWindow, ShareNotificationItem item);

  // The feed changes; each fetches the feed of `orgId` afterwards, whether it succeeded or not.
  core::awaitable<void> markRead(std::string orgId, ShareNotificationItem item);
  core::awaitable<void> markAllRead(std::string orgId);
  // Removes the user's reaction with `emoji` when there is one, else adds it.
  core::awaitable<void> toggleReaction(std::string orgId, ShareNotificationItem item, ReactionEmoji emoji);
  // The caller asks the user first (confirmUnshare).
  core::awaitable<void> unshare(std::string orgId, ShareNotificationItem item);
  // Asks whether to unshare `title` from `recipientName`; false without anyone to ask.
  core::awaitable<bool> confirmUnshare(std::string title, std::string recipientName);

  // Whether the page reports a connected call.
  bool isInCall() const;
  // The space slug of an in-app path "/spaces/<org>/<space>/...", or nothing.
  static std::optional<std::string> spaceSlug(const std::string& resourcePath);
  // Whether `resourceUrl` may go to the page as a path: it begins with "/" but not "//", has no
  // scheme and no control character.
  static bool isInAppPath(const std::string& resourceUrl);

  // "/v1/organizations/<orgId>/share-notifications" with the id as one path segment.
  static std::string shareNotificationsPath(const std::string& orgId);

 private:
  // The start-up task and the poll.
  void startPolling();
  void registerObservers();
  bool hasStoredToken() const;
  // Sets the organisation; when it changes, starts a new generation and forgets the old one's lists.
  void adoptOrganization(std::optional<std::string> id, std::optional<std::string> slug);
  // Whether work begun in `generation` for `orgId` may still publish.
  bool isCurrent(std::uint64_t generation, const std::string& orgId) const;
  void logRefreshSummary();
  // The number of participants of `session` who are people still in it.
  static std::int64_t humanCount(const CollabSession& session);
  core::awaitable<bool> presentMainWindow(OpenWindowAction openWindow);
  core::awaitable<bool> askToLeaveCall(std::string destination);
  // "/v1/organizations/<orgId>" with the id as one path segment.
  static std::string organizationPath(const std::string& orgId);
  static std::string shareNotificationPath(const std::string& orgId, const std::string& itemId);

  Collaborators collaborators_;
  core::Logger log_;
  std::uint64_t generation_ = 0;
  std::optional<core::Task<void>> pollTask_;
  std::vector<core::NotificationCenter::Observer> notificationObservers_;
  sigc::signal<void()> objectDidChange_;
};

void from_json(const nlohmann::json& json, MenuBarViewModel::SuccessResponse& record);
void from_json(const nlohmann::json& json, MenuBarViewModel::ReactionMutationResponse& record);
void from_json(const nlohmann::json& json, MenuBarViewModel::CountResponse& record);
void from_json(const nlohmann::json& json, MenuBarViewModel::NotificationsResponse& record);

}  // namespace pelk
