#pragma once

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Pelk/Account/SessionBridge.h"
#include "Pelk/Workspace/BridgeWebView.h"
#include "Platform/Core/Logger.h"
#include "Platform/Core/Published.h"

namespace pelk {

class AppConfiguration;
class KeychainService;
class MPDConfigManager;
class MPDServiceManager;
class NotificationPoster;

namespace core {
class SettingsStore;
}

// The native end of the message bridge to the web application in the embedded web view.
//
// Outgoing messages {"type", "payload"} are evaluated in the page as
// "window.__PELK_BRIDGE__?.receiveFromNative(<json>)". They wait in `pendingMessages`, in order,
// while no web view is attached, until the page has announced "bridgeReady", and while the page
// shown is not the web application's own (so neither the token nor anything else reaches a page
// of another origin that the view may have been navigated to). "bridgeReady" flushes the queue
// and then hands the stored access token over again.
//
// The bridge also keeps what the page reports (documents, session state, active organisation,
// ...), persists the active organisation in the settings "activeOrgId"/"activeOrgSlug", hands the
// page's project lists to the sync daemon's configuration, and posts every desktop notification.
//
// It is the authentication manager's SessionBridge: the token after each sign-in and refresh, the
// organisation and the queue cleared when a session ends.
//
// Thread-safety: main actor only (every member, every published field; made on the main thread).
class BridgeManager final : public SessionBridge, public std::enable_shared_from_this<BridgeManager> {
 public:
  struct PendingMessage {
    std::string type;
    std::optional<nlohmann::json> payload;
  };

  // What the bridge works with, all required.
  struct Collaborators {
    std::shared_ptr<core::SettingsStore> settings;           // the organisation, "globalSyncEnabled"
    std::shared_ptr<AppConfiguration> configuration;         // the web application's address
    std::shared_ptr<KeychainService> keychain;               // the token handed over at "bridgeReady"
    std::shared_ptr<MPDConfigManager> syncConfiguration;     // the page's project lists
    std::shared_ptr<MPDServiceManager> syncService;          // started after "syncAllProjects"
    std::shared_ptr<NotificationPoster> notificationPoster;  // the page's notifications
  };

  // The application's bridge, as the composition root installed it (see SharedInstance).
  static std::shared_ptr<BridgeManager> shared();

  // Reads the persisted active organisation. Always made through std::make_shared.
  explicit BridgeManager(Collaborators collaborators);
  BridgeManager(const BridgeManager&) = delete;
  BridgeManager& operator=(const BridgeManager&) = delete;

  // The attached web view, or null. Attaching a different view (or detaching) resets both ready
  // flags on a later main-loop turn; the queue is kept for the next page.
  std::shared_ptr<BridgeWebView> webView() const { return webView_.lock(); }
  void setWebView(const std::shared_ptr<BridgeWebView>& view);

  core::Published<bool> isBridgeReady{false};
  core::Published<bool> isWebAppReady{false};
  core::Published<std::string> layoutMode{"default"};
  core::Published<std::string> syncStatus{"disconnected"};
  core::Published<std::vector<nlohmann::json>> documents;
  core::Published<std::optional<nlohmann::json>> videoRoomState;
  core::Published<std::optional<nlohmann::json>> sessionState;
  core::Published<std::optional<std::string>> activeOrgId;
  core::Published<std::optional<std::string>> activeOrgSlug;
  core::Published<std::optional<std::string>> connectionError;

  const std::vector<PendingMessage>& pendingMessages() const noexcept { return pendingMessages_; }

  // Sends one message now or queues it (see the class comment). A payload that cannot be written
  // as JSON drops the message with an error line. True when the message went to the page now.
  bool send(const std::string& type, std::optional<nlohmann::json> payload = std::nullopt);
  // Sends the whole queue again, oldest first; what still cannot go out is queued again in order.
  void flushPendingMessages();
  // Drops every queued message. Sign-out and backend change call it, so nothing meant for the old
  // session (its token above all) reaches the next page.
  void discardPendingMessages() override;

  // Hands the access token to the page as the message "authToken" and as the cookie
  // "__pelk_token" for the web application's host. The cookie is set only when the message goes
  // out at once; a queued message's token reaches the cookie at "bridgeReady".
  void sendAuthToken(const std::string& token) override;

  // The page's "bridgeReady": ready, flush, then the stored token again (in a main-actor task).
  void handleBridgeReady();
  void handleDocumentsChanged(const std::optional<nlohmann::json>& payload);
  // Stores the payload (none clears it) and posts "sessionStateChanged", changed or not.
  void handleSessionStateChanged(const std::optional<nlohmann::json>& payload);
  // Takes "orgId"/"orgSlug" (text members, else none), persists them and posts "activeOrgChanged"
  // when either changed. No payload clears the organisation.
  void setActiveOrg(const std::optional<nlohmann::json>& payload) override;
  void handleSyncAllProjects(const std::optional<nlohmann::json>& payload);
  void handleProjectListChanged(const std::optional<nlohmann::json>& payload);

  // Writes "activeOrgId"/"activeOrgSlug"; an absent value removes its key.
  void persistActiveOrg(const std::optional<std::string>& id, const std::optional<std::string>& slug);

  // Posts a desktop notification at once through the notification poster (without an identifier
  // a fresh UUID is used; failures are logged only). Uses no state of the manager.
  void showNotification(std::optional<std::string> identifier, std::string title, std::string body);

  // The script that delivers {"type": type, "payload": payload} to the page, or nothing when the
  // message cannot be written as JSON. The drop overlay evaluates it directly, never queued.
  static std::optional<std::string> script(const std::string& type, const std::optional<nlohmann::json>& payload);

 private:
  bool showsWebApplication(const BridgeWebView& view) const;

  core::Logger log_;
  const std::shared_ptr<core::SettingsStore> settings_;
  const std::shared_ptr<AppConfiguration> configuration_;
  const std::shared_ptr<KeychainService> keychain_;
  const std::shared_ptr<MPDConfigManager> syncConfiguration_;
  const std::shared_ptr<MPDServiceManager> syncService_;
  const std::shared_ptr<NotificationPoster> notificationPoster_;
  std::weak_ptr<BridgeWebView> webView_;
  std::vector<PendingMessage> pendingMessages_;
};

}  // namespace pelk
