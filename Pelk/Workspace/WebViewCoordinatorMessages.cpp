// The page's bridge messages: the origin gate, then the coordinator's answer to each type (the
// text's reading and the choice of the answer are BridgeMessageDispatcher's).
#include <utility>

#include "Pelk/Core/AppConfiguration.h"
#include "Pelk/Core/NetworkLogger.h"
#include "Pelk/Workspace/BridgeManager.h"
#include "Pelk/Workspace/BridgeMessage.h"
#include "Pelk/Workspace/BridgeMessageDispatcher.h"
#include "Pelk/Workspace/BridgeMessageHandler.h"
#include "Pelk/Workspace/BridgeWebView.h"
#include "Pelk/Workspace/WebAppAddress.h"
#include "Pelk/Workspace/WebViewCoordinator.h"
#include "Platform/Core/MainExecutor.h"
#include "Platform/Core/Task.h"
#include "Platform/Core/URL.h"

namespace pelk {

namespace {

using Payload = BridgeMessageHandler::Payload;

// The only handler name taken; handleBridgeMessage refuses any other before it reads the body.
constexpr std::string_view handlerName = "pelkBridge";

// The project lists go on in tasks of their own, after the handler has returned.
core::awaitable<void> syncAllProjects(std::shared_ptr<BridgeManager> bridge, Payload payload) {
  // The payload comes by value, so the task keeps its own copy after the handler's message is
  // gone.
  bridge->handleSyncAllProjects(payload);
  co_return;
}

core::awaitable<void> projectListChanged(std::shared_ptr<BridgeManager> bridge, Payload payload) {
  bridge->handleProjectListChanged(payload);
  co_return;
}

}  // namespace

bool WebViewCoordinator::showsWebApplication() const {
  const auto view = bridgeView_.lock();
  // With no live view there is no page to speak for, so messages are dropped.
  if (!view) return false;
  const auto shown = core::URL::parse(view->currentURL());
  const auto application = core::URL::parse(collaborators_.configuration->webAppURL());
  if (!shown || !application) return false;
  const auto shownOrigin = shown->origin();
  // A shown URL with no origin never matches, even when the application's has none either.
  return shownOrigin && shownOrigin == application->origin();
}

// The coordinator's answers to the page, over the collaborators it was given.
struct WebViewCoordinator::MessageHandler final : BridgeMessageHandler {
  // Lives only for one dispatch and holds the coordinator by reference; work done later takes
  // `weak` instead.
  explicit MessageHandler(WebViewCoordinator& coordinator)
      : coordinator(coordinator), bridge(coordinator.collaborators_.bridgeManager), weak(coordinator.self_) {}

  void bridgeReady() override {
    coordinator.log_.info("Web bridge is ready");
    bridge->handleBridgeReady();
  }
  void webAppReady() override {
    coordinator.log_.info("Web app fully loaded");
    bridge->isWebAppReady.set(true);
  }
  void setWindowTitle(std::string title) override {
    // The title is applied on a later turn of the main executor, and only if the coordinator still
    // lives then.
    core::MainExecutor::enqueue([weak = weak, title = std::move(title)] {
      if (const auto self = weak.lock()) (*self)->applyWindowTitle(title);
    });
  }
  void openExternal(std::string url) override {
    // The page's URL passes the same scheme check as new windows: only http, https and mailto
    // leave the app.
    if (!isExternallyOpenable(url)) {
      coordinator.log_.error("Refused to open a URL of another scheme outside the app: %s", url);
      return;
    }
    if (coordinator.collaborators_.openExternally) coordinator.collaborators_.openExternally(url);
  }
  void copyToClipboard(std::string text) override {
    if (coordinator.collaborators_.copyToClipboard) coordinator.collaborators_.copyToClipboard(text);
  }
  void showNotification(std::optional<std::string> identifier, std::string title, std::string body) override {
    bridge->showNotification(std::move(identifier), std::move(title), std::move(body));
  }
  void requestAuth() override {
    coordinator.log_.info("Web requested authentication");
    // Runs as a task, so the token refresh is awaited after this handler has returned; the task
    // holds the coordinator only weakly.
    core::spawn(core::mainExecutor(), [weak = weak] { return requestAuthentication(weak); });
  }
  void signOut() override {
    coordinator.log_.info("Web requested sign out");
    // A task as well: the sign-out and the welcome page's load happen after the handler returns,
    // and only while the coordinator lives.
    core::spawn(core::mainExecutor(), [weak = weak] { return signOutAndShowWelcome(weak); });
  }
  void documentListUpdated(const Payload& payload) override { bridge->handleDocumentsChanged(payload); }
  void layoutModeChanged(std::string mode) override { bridge->layoutMode.set(std::move(mode)); }
  void videoRoomStateChanged(const Payload& payload) override { bridge->videoRoomState.set(payload); }
  void sessionStateChanged(const Payload& payload) override { bridge->handleSessionStateChanged(payload); }
  void activeOrgChanged(const Payload& payload) override { bridge->setActiveOrg(payload); }
  void syncStatusChanged(std::string status) override { bridge->syncStatus.set(std::move(status)); }
  void syncAllProjects(const Payload& payload) override {
    // `bridge = bridge` copies the shared pointer, so the task keeps the bridge manager alive on
    // its own.
    core::spawn(core::mainExecutor(), [bridge = bridge, payload] { return pelk::syncAllProjects(bridge, payload); });
  }
  void projectListChanged(const Payload& payload) override {
    core::spawn(core::mainExecutor(),
                [bridge = bridge, payload] { return pelk::projectListChanged(bridge, payload); });
  }
  void networkRequestCompleted(std::string method, std::string url, std::int64_t statusCode,
                               std::int64_t durationMs) override {
    const auto& logger = coordinator.collaborators_.networkLogger;
    // Without a network logger the request is not logged.
    if (!logger) return;
    core::spawn(core::mainExecutor(), [logger, method = std::move(method), url = std::move(url), statusCode,
                                       durationMs] {
      // The status arrives as a 64-bit value and is narrowed to long for logWebRequest.
      return logWebNetworkRequest(logger, method, url, static_cast<long>(statusCode), durationMs);
    });
  }

  WebViewCoordinator& coordinator;
  // A reference to the coordinator's own collaborators_ member, valid only while the coordinator
  // lives; the lambdas copy the pointer instead.
  const std::shared_ptr<BridgeManager>& bridge;
  const std::weak_ptr<WebViewCoordinator*> weak;
};

// Three gates in order: the handler name, the shown page's origin, and the parse of the body (with
// its depth limit). Each refusal is logged and the message dropped.
void WebViewCoordinator::handleBridgeMessage(std::string_view name, std::string_view body) {
  PELK_ASSERT_MAIN();
  if (name != handlerName) {
    log_.error("Invalid bridge message format");
    return;
  }
  // Checked at each message, because the view may have moved to another page since the handler was
  // connected.
  if (!showsWebApplication()) {
    const auto view = bridgeView_.lock();
    log_.error("Ignored a bridge message from a page that is not the web application: %s",
               view ? view->currentURL() : std::string("no page"));
    return;
  }
  const auto message = BridgeMessage::parse(body);
  if (!message) {
    log_.error("Invalid bridge message format");
    return;
  }
  dispatch(message->type, message->payload);
}

void WebViewCoordinator::dispatch(const std::string& type, const Payload& payload) {
  // A fresh handler for each message; no state is kept between messages.
  MessageHandler handler(*this);
  const auto outcome = BridgeMessageDispatcher::dispatch(BridgeMessage{type, payload}, handler);
  // Only unknown types are logged here.
  if (outcome == BridgeMessageDispatcher::Outcome::unknownType) log_.error("Unknown bridge message type: %s", type);
}

core::awaitable<void> WebViewCoordinator::requestAuthentication(std::weak_ptr<WebViewCoordinator*> weak) {
  std::function<core::awaitable<void>()> refresh;
  // The refresh is copied out while the coordinator is locked, so the await does not keep the
  // coordinator alive.
  if (const auto self = weak.lock()) refresh = (*self)->collaborators_.refreshAccessToken;
  if (!refresh) co_return;
  // The refresh hands a new token to the page through the bridge; its failures are its own.
  co_await refresh();
}

core::awaitable<void> WebViewCoordinator::signOutAndShowWelcome(std::weak_ptr<WebViewCoordinator*> weak) {
  {
    // The lock is held only for the sign-out, then taken again, so the welcome load happens only
    // if the coordinator still lives after signOut.
    const auto self = weak.lock();
    if (!self) co_return;
    if ((*self)->collaborators_.signOut) (*self)->collaborators_.signOut();
  }
  const auto self = weak.lock();
  if (!self) co_return;
  const std::string welcomeURL = WebAppAddress::welcomeURL((*self)->collaborators_.configuration->webAppURL());
  // A welcome URL that does not parse loads nothing.
  if (!core::URL::parse(welcomeURL)) co_return;
  // Loads with the welcome page's own time-out; with no live view, nothing loads.
  if (const auto view = (*self)->bridgeView_.lock()) view->load(welcomeURL, WebAppAddress::welcomeLoadTimeout);
}

core::awaitable<void> WebViewCoordinator::logWebNetworkRequest(std::shared_ptr<NetworkLogger> logger,
                                                               std::string method, std::string url, long statusCode,
                                                               std::int64_t durationMs) {
  // The logger's awaitable is made here and awaited in this task, so the write finishes after the
  // handler has returned.
  auto logged = logger->logWebRequest(std::move(method), std::move(url), statusCode, durationMs);
  co_await std::move(logged);
}

}  // namespace pelk
