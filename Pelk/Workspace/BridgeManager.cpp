/*
 * Keeps the native end of the page bridge. send evaluates a script in the attached web view, or
 * queues the message while there is no view, before the page's bridgeReady, or while the view
 * shows another origin than the web application's. handleBridgeReady sets the ready flag, resends
 * the queue in order, then reads the stored token from the keychain and hands it over again. Page
 * reports land in published fields, the active organisation is mirrored into the settings store,
 * and project lists and sync starts go to the sync configuration and service. The web view is held
 * weakly, and every stateful member expects the main thread.
 */
#include "Pelk/Workspace/BridgeManager.h"

#include <cassert>
#include <utility>

#include "Pelk/Account/AuthManager.h"
#include "Pelk/Core/AppConfiguration.h"
#include "Pelk/Core/AppNotificationName.h"
#include "Pelk/Core/KeychainService.h"
#include "Pelk/Core/NotificationPoster.h"
#include "Pelk/Core/SharedInstance.h"
#include "Pelk/Sync/MPDConfigManager.h"
#include "Pelk/Sync/MPDServiceManager.h"
#include "Platform/Core/MainExecutor.h"
#include "Platform/Core/NotificationCenter.h"
#include "Platform/Core/SettingsStore.h"
#include "Platform/Core/Task.h"
#include "Platform/Core/URL.h"

namespace pelk {

namespace {

constexpr const char* activeOrgIdKey = "activeOrgId";
constexpr const char* activeOrgSlugKey = "activeOrgSlug";
constexpr const char* globalSyncEnabledKey = "globalSyncEnabled";

// Gives the named member only when the payload is an object and the member is a string; a number
// or a nested object counts as absent.
std::optional<std::string> textMember(const std::optional<nlohmann::json>& payload, const char* name) {
  if (!payload || !payload->is_object()) return std::nullopt;
  const auto member = payload->find(name);
  if (member == payload->end() || !member->is_string()) return std::nullopt;
  return member->get<std::string>();
}

// Scheme, host (lower case) and port of an absolute address, with the default port of http and
// https filled in; nothing without a host or a known port.
std::optional<core::URL::Origin> originOf(const std::string& address) {
  const auto url = core::URL::parse(address);
  // A parse failure and an address without an origin both give nothing, so an unparseable
  // configured address makes no page count as the web application.
  return url ? url->origin() : std::nullopt;
}

// The host of the web application's address, or the loopback host when it has none.
std::string webApplicationHost(const AppConfiguration& configuration) {
  const auto url = core::URL::parse(configuration.webAppURL());
  // The cookie domain falls back to the loopback host when the configured address does not parse
  // or has no host.
  return url && !url->host().empty() ? url->host() : std::string(AppConfiguration::loopbackHost);
}

std::string printed(const std::optional<nlohmann::json>& payload) {
  // Logging text only; an absent payload prints as "nil".
  return payload ? payload->dump() : std::string("nil");
}

}  // namespace

std::shared_ptr<BridgeManager> BridgeManager::shared() { return SharedInstance<BridgeManager>::get("BridgeManager"); }

BridgeManager::BridgeManager(Collaborators collaborators)
    : log_("com.pelk.desktop", "BridgeManager"),
      settings_(std::move(collaborators.settings)),
      configuration_(std::move(collaborators.configuration)),
      keychain_(std::move(collaborators.keychain)),
      syncConfiguration_(std::move(collaborators.syncConfiguration)),
      syncService_(std::move(collaborators.syncService)),
      notificationPoster_(std::move(collaborators.notificationPoster)) {
  // Every collaborator is required; these checks exist only in builds with assertions on.
  assert(settings_ && configuration_ && keychain_ && syncConfiguration_ && syncService_ && notificationPoster_);
  // The published organisation starts from what persistActiveOrg last wrote, before the page
  // reports anything.
  activeOrgId.set(settings_->get<std::string>(activeOrgIdKey));
  activeOrgSlug.set(settings_->get<std::string>(activeOrgSlugKey));
}

void BridgeManager::setWebView(const std::shared_ptr<BridgeWebView>& view) {
  PELK_ASSERT_MAIN();
  const std::weak_ptr<BridgeWebView> next = view;
  // Two weak pointers name the same view when neither orders before the other by owner; two empty
  // pointers are also the same, so detaching twice does nothing.
  const bool same = !webView_.owner_before(next) && !next.owner_before(webView_);
  webView_ = next;
  if (same) return;
  // A new page (or none) has not announced itself yet. Deferred, as the page's own messages are:
  // whatever runs in this turn still sees the old flags.
  core::MainExecutor::enqueue([weak = weak_from_this()] {
    // The manager may be gone by the time this turn runs, and then there are no flags to reset.
    const auto self = weak.lock();
    if (!self) return;
    self->isBridgeReady.set(false);
    self->isWebAppReady.set(false);
  });
}

bool BridgeManager::showsWebApplication(const BridgeWebView& view) const {
  // Compares origins, not whole addresses: another path on the web application still counts,
  // another scheme, host or port does not.
  const auto shown = originOf(view.currentURL());
  return shown && shown == originOf(configuration_->webAppURL());
}

std::optional<std::string> BridgeManager::script(const std::string& type, const std::optional<nlohmann::json>& payload) {
  nlohmann::json message{{"type", type}};
  if (payload) message["payload"] = *payload;
  try {
    // With "?." the call does nothing on a page that has no bridge global, instead of raising a
    // script error.
    return "window.__PELK_BRIDGE__?.receiveFromNative(" + message.dump() + ")";
  } catch (const nlohmann::json::exception&) {
    // Text that is not UTF-8 cannot be written as JSON.
    return std::nullopt;
  }
}

bool BridgeManager::send(const std::string& type, std::optional<nlohmann::json> payload) {
  PELK_ASSERT_MAIN();
  // A destroyed view is treated like no view at all.
  const auto view = webView_.lock();
  if (!view) {
    log_.debug("No web view attached, queuing message: %s", type);
    // Both flags drop here, so any view attached later must announce bridgeReady again before
    // anything is sent.
    isBridgeReady.set(false);
    isWebAppReady.set(false);
    pendingMessages_.push_back({type, std::move(payload)});
    return false;
  }
  if (!isBridgeReady.get()) {
    log_.debug("Bridge not ready, queuing message: %s", type);
    pendingMessages_.push_back({type, std::move(payload)});
    return false;
  }
  if (!showsWebApplication(*view)) {
    // The view was navigated away from the web application; keep the message for the web
    // application's next "bridgeReady" rather than hand it (or the token) to another origin.
    log_.debug("Page is not the web application, queuing message: %s", type);
    pendingMessages_.push_back({type, std::move(payload)});
    return false;
  }
  // Serialized only after every check passes; a payload that fails here is dropped, not queued,
  // since the same payload would fail again at the next flush.
  const auto text = script(type, payload);
  if (!text) {
    log_.error("Failed to serialize bridge message: %s", type);
    return false;
  }
  // The callback holds a copy of the logger and the type, not the manager, so it may run after the
  // manager is gone.
  view->evaluateScript(*text, [log = log_, type](std::optional<std::string> error) {
    if (error) log.error("Bridge send failed (%s): %s", type, *error);
  });
  return true;
}

void BridgeManager::flushPendingMessages() {
  PELK_ASSERT_MAIN();
  std::vector<PendingMessage> messages;
  // The queue is swapped out first because send appends held-back messages to pendingMessages_;
  // with three queued messages and the view on another origin, all three return to the queue in
  // their old order.
  messages.swap(pendingMessages_);
  for (auto& message : messages) send(message.type, std::move(message.payload));
}

void BridgeManager::discardPendingMessages() {
  PELK_ASSERT_MAIN();
  log_.debug("Discarding %ld pending messages", static_cast<long>(pendingMessages_.size()));
  pendingMessages_.clear();
}

void BridgeManager::sendAuthToken(const std::string& token) {
  PELK_ASSERT_MAIN();
  // The cookie goes with the message: a page still loading would otherwise find the token in its
  // cookie and not in its global (which its view read before). Held back with the message, it
  // follows at "bridgeReady", which hands the stored token over again.
  if (!send("authToken", nlohmann::json{{"token", token}})) return;
  if (const auto view = webView_.lock()) {
    // The cookie's domain is the configured web application's host, not the host of the page
    // shown.
    view->setCookie(
        {.name = "__pelk_token", .value = token, .domain = webApplicationHost(*configuration_), .path = "/"}, {});
  }
}

void BridgeManager::handleBridgeReady() {
  PELK_ASSERT_MAIN();
  // The flag is set before flushing; otherwise every queued message would go straight back into
  // the queue.
  isBridgeReady.set(true);
  log_.info("Bridge ready, flushing %ld pending messages", static_cast<long>(pendingMessages_.size()));
  flushPendingMessages();
  // The task waits until the keychain has loaded, and its strong reference keeps the manager alive
  // until then; with no stored token nothing more is sent.
  core::spawn(core::mainExecutor(), [self = shared_from_this()]() -> core::awaitable<void> {
    const std::shared_ptr<KeychainService> keychain = self->keychain_;
    co_await keychain->loaded();
    if (const auto token = keychain->read(AuthManager::tokenKey)) self->sendAuthToken(*token);
  });
}

void BridgeManager::handleDocumentsChanged(const std::optional<nlohmann::json>& payload) {
  PELK_ASSERT_MAIN();
  // A missing, non-object or empty payload leaves the published document list as it was.
  if (!payload || !payload->is_object() || payload->empty()) return;
  const auto list = payload->find("documents");
  if (list == payload->end() || !list->is_array()) return;
  for (const auto& document : *list) {
    // A single non-object entry rejects the whole list; nothing is published.
    if (!document.is_object()) return;
  }
  documents.set(list->get<std::vector<nlohmann::json>>());
}

void BridgeManager::handleSessionStateChanged(const std::optional<nlohmann::json>& payload) {
  PELK_ASSERT_MAIN();
  log_.info("sessionStateChanged received: %s", printed(payload));
  // Stored as given, and the notification is posted even when the state did not change.
  sessionState.set(payload);
  core::NotificationCenter::defaultCenter().post(AppNotificationName::sessionStateChanged);
}

void BridgeManager::setActiveOrg(const std::optional<nlohmann::json>& payload) {
  PELK_ASSERT_MAIN();
  auto id = textMember(payload, "orgId");
  auto slug = textMember(payload, "orgSlug");
  // Compared before storing; with the same id and a new slug this is a change. Persisting happens
  // on every call, the notification only on a change.
  const bool changed = id != activeOrgId.get() || slug != activeOrgSlug.get();
  activeOrgId.set(id);
  activeOrgSlug.set(slug);
  persistActiveOrg(id, slug);
  if (!changed) return;
  log_.info("Active org changed: id=%s, slug=%s", id.value_or("nil"), slug.value_or("nil"));
  core::NotificationCenter::defaultCenter().post(AppNotificationName::activeOrgChanged);
}

void BridgeManager::persistActiveOrg(const std::optional<std::string>& id, const std::optional<std::string>& slug) {
  if (id) {
    settings_->set(activeOrgIdKey, *id);
  } else {
    settings_->remove(activeOrgIdKey);
  }
  if (slug) {
    settings_->set(activeOrgSlugKey, *slug);
  } else {
    settings_->remove(activeOrgSlugKey);
  }
}

void BridgeManager::handleSyncAllProjects(const std::optional<nlohmann::json>& payload) {
  PELK_ASSERT_MAIN();
  if (!payload) {
    log_.error("syncAllProjects: nil payload");
    return;
  }
  // The project configuration is handed over before the global-sync check, so it is kept even
  // while sync is off.
  syncConfiguration_->syncAllProjects(*payload);
  // Absent counts as enabled; only a stored false turns the daemon's start off.
  if (settings_->get<bool>(globalSyncEnabledKey) == false) {
    log_.info("syncAllProjects: global sync is disabled, not starting MPD");
    return;
  }
  // An already running service is not started again.
  if (syncService_->isRunning()) return;
  // The start runs as a main-executor task holding its own reference to the service; this handler
  // returns before it finishes.
  core::spawn(core::mainExecutor(),
              [service = syncService_]() -> core::awaitable<void> { co_await service->installAndStart(); });
}

void BridgeManager::handleProjectListChanged(const std::optional<nlohmann::json>& payload) {
  PELK_ASSERT_MAIN();
  if (!payload) {
    log_.error("projectListChanged: nil payload");
    return;
  }
  syncConfiguration_->projectListChanged(*payload);
}

void BridgeManager::showNotification(std::optional<std::string> identifier, std::string title, std::string body) {
  notificationPoster_->showNotification(std::move(identifier), std::move(title), std::move(body));
}

}  // namespace pelk
