// The coordinator's life, the application's notifications for the web view, and zoom.
#include "Pelk/Workspace/WebViewCoordinator.h"

#include <algorithm>
#include <cassert>
#include <utility>

#include "Pelk/Account/AuthManager.h"
#include "Pelk/Core/AppConfiguration.h"
#include "Pelk/Core/AppNotificationName.h"
#include "Pelk/Workspace/BridgeManager.h"
#include "Pelk/Workspace/BridgeWebView.h"
#include "Pelk/Workspace/WebAppAddress.h"
#include "Platform/Core/MainExecutor.h"

namespace pelk {

namespace {

core::awaitable<void> refreshThrough(std::weak_ptr<AuthManager> weak) {
  const auto authManager = weak.lock();
  if (!authManager) co_return;
  co_await authManager->refreshAccessToken();
}

}  // namespace

void WebViewCoordinator::useAuthManager(Collaborators& collaborators, std::weak_ptr<AuthManager> authManager) {
  collaborators.refreshAccessToken = [authManager]() { return refreshThrough(authManager); };
  collaborators.signOut = [authManager] {
    if (const auto manager = authManager.lock()) manager->signOut();
  };
}

WebViewCoordinator::WebViewCoordinator(Collaborators collaborators)
    : log_("com.pelk.desktop", "WebViewCoordinator"),
      collaborators_(std::move(collaborators)),
      self_(std::make_shared<WebViewCoordinator*>(this)) {
  assert(collaborators_.bridgeManager && collaborators_.configuration && collaborators_.notificationCenter);
}

WebViewCoordinator::~WebViewCoordinator() {
  removeNotificationObservers();
  dropLoadAgain();
  // No dialog of the page outlives the workspace that showed it.
  dismissOpenQuestions();
  disconnectView();
  if (const auto view = bridgeView_.lock()) view->setLoadTimeoutHandler({});
  // Later, as the page's own messages are handled: clears the bridge's view only while it is
  // still this coordinator's, so a workspace that attached its new view first keeps it.
  core::MainExecutor::enqueue([bridge = collaborators_.bridgeManager, mine = bridgeView_] {
    const auto held = bridge->webView();
    if (held && held != mine.lock()) return;
    bridge->setWebView(nullptr);
    bridge->isBridgeReady.set(false);
    bridge->isWebAppReady.set(false);
  });
}

void WebViewCoordinator::attach(WebKitWebView* view, std::shared_ptr<BridgeWebView> bridgeView) {
  PELK_ASSERT_MAIN();
  disconnectView();
  bridgeView_ = bridgeView;
  if (bridgeView) {
    // Our own loads carry a time-out that WebKit does not watch; the adapter stops them and
    // reports here, as a timed-out connection.
    bridgeView->setLoadTimeoutHandler([weak = std::weak_ptr<WebViewCoordinator*>(self_)](const std::string&) {
      if (const auto self = weak.lock()) (*self)->provisionalNavigationFailed("The request timed out.", timedOut);
    });
    collaborators_.bridgeManager->setWebView(bridgeView);
  }
  if (view) connectView(view);
}

void WebViewCoordinator::setupNotificationObservers() {
  PELK_ASSERT_MAIN();
  auto& center = *collaborators_.notificationCenter;
  const std::weak_ptr<WebViewCoordinator*> weak = self_;
  auto observe = [&](std::string_view name, void (WebViewCoordinator::*action)()) {
    notificationObservers_.push_back(center.addObserver(std::string(name), core::mainExecutor(), [weak, action] {
      if (const auto self = weak.lock()) ((*self)->*action)();
    }));
  };
  observe(AppNotificationName::reloadWebView, &WebViewCoordinator::reloadWebView);
  observe(AppNotificationName::resetZoom, &WebViewCoordinator::resetZoom);
  observe(AppNotificationName::zoomIn, &WebViewCoordinator::zoomIn);
  observe(AppNotificationName::zoomOut, &WebViewCoordinator::zoomOut);
  observe(AppNotificationName::backendConfigurationChanged, &WebViewCoordinator::handleBackendConfigurationChanged);
}

void WebViewCoordinator::removeNotificationObservers() {
  for (auto& observer : notificationObservers_) observer.reset();
  notificationObservers_.clear();
}

void WebViewCoordinator::reloadWebView() {
  if (const auto view = bridgeView_.lock()) view->reload();
  log_.info("Reloaded web view");
}

void WebViewCoordinator::resetZoom() {
  if (const auto view = bridgeView_.lock()) view->setZoomLevel(1.0);
  log_.info("Reset zoom to 1.0");
}

double WebViewCoordinator::zoomedIn(double level) { return std::clamp(level + zoomStep, minimumZoom, maximumZoom); }

double WebViewCoordinator::zoomedOut(double level) { return std::clamp(level - zoomStep, minimumZoom, maximumZoom); }

void WebViewCoordinator::zoomIn() {
  const auto view = bridgeView_.lock();
  if (!view) return;
  const double level = zoomedIn(view->zoomLevel());
  view->setZoomLevel(level);
  log_.info("Zoomed in to %f", level);
}

void WebViewCoordinator::zoomOut() {
  const auto view = bridgeView_.lock();
  if (!view) return;
  const double level = zoomedOut(view->zoomLevel());
  view->setZoomLevel(level);
  log_.info("Zoomed out to %f", level);
}

void WebViewCoordinator::handleBackendConfigurationChanged() {
  const auto view = bridgeView_.lock();
  if (!view) return;
  const std::string webAppURL = collaborators_.configuration->webAppURL();
  const std::string host = WebAppAddress::cookieDomain(webAppURL);
  const std::string welcomeURL = WebAppAddress::welcomeURL(webAppURL);
  // The view's scripts and its guard name one origin: they move to the new one before its page loads.
  view->followWebApplication(webAppURL);
  // The page tells the desktop client from a browser by this cookie, from its first request on.
  // WebKit keeps no order between the cookie store and a load, so the new host's welcome page is
  // loaded only once the store has the cookie.
  // A later change supersedes this one: its completion then loads nothing, so the backend the user
  // left is not asked for its page, whatever order the store answers in.
  const std::uint64_t backendSwitch = ++backendSwitches_;
  view->setCookie({.name = "__pelk_native", .value = "1", .domain = host, .path = "/"},
                  [weak = std::weak_ptr<WebViewCoordinator*>(self_), welcomeURL,
                   backendSwitch](std::optional<std::string> error) {
                    const auto self = weak.lock();
                    if (!self || (*self)->backendSwitches_ != backendSwitch) return;
                    (*self)->loadAfterBackendSwitch(welcomeURL, error);
                  });
}

void WebViewCoordinator::loadAfterBackendSwitch(const std::string& welcomeURL,
                                                const std::optional<std::string>& cookieError) {
  // Without the cookie the page still loads, as a browser would see it.
  if (cookieError) log_.error("Failed to set cookie __pelk_native: %s", *cookieError);
  log_.info("Backend switched, loading: %s", welcomeURL);
  if (const auto view = bridgeView_.lock()) view->load(welcomeURL, WebAppAddress::welcomeLoadTimeout);
}

}  // namespace pelk
