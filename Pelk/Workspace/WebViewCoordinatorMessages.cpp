// The page's bridge messages: shape check, origin gate, and one dispatch over the type.
#include <cmath>
#include <limits>
#include <utility>

#include "Pelk/Core/AppConfiguration.h"
#include "Pelk/Core/NetworkLogger.h"
#include "Pelk/Workspace/BridgeManager.h"
#include "Pelk/Workspace/BridgeWebView.h"
#include "Pelk/Workspace/WebAppAddress.h"
#include "Pelk/Workspace/WebViewCoordinator.h"
#include "Platform/Core/MainExecutor.h"
#include "Platform/Core/Task.h"
#include "Platform/Core/URL.h"

namespace pelk {

namespace {

using nlohmann::json;
using Payload = std::optional<json>;

constexpr std::string_view handlerName = "pelkBridge";
constexpr auto welcomeLoadTimeout = std::chrono::seconds(60);

// Whether the JSON text nests arrays and objects deeper than `limit`. Looked at before parsing,
// so a hostile page cannot make the parser or the value's destruction recurse without end.
bool nestsDeeperThan(std::string_view text, int limit) {
  int depth = 0;
  bool inString = false;
  bool escaped = false;
  for (const char c : text) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

const json* member(const Payload& payload, const char* name) {
  if (!payload) return nullptr;
  const auto found = payload->find(name);
  return found == payload->end() ? nullptr : &*found;
}

std::optional<std::string> text(const Payload& payload, const char* name) {
  const json* value = member(payload, name);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// The page's numbers are JavaScript's doubles: an integer is any number with an integral value.
std::optional<std::int64_t> integer(const Payload& payload, const char* name) {
  const json* value = member(payload, name);
  if (!value) return std::nullopt;
  if (value->is_number_integer()) {
    if (value->is_number_unsigned() &&
        value->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return value->get<std::int64_t>();
  }
  if (value->is_number_float()) {
    const double number = value->get<double>();
    if (!std::isfinite(number) || number != std::trunc(number) || std::fabs(number) > 9.007199254740992e15) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(number);
  }
  return std::nullopt;
}

// The project lists go on in tasks of their own, after the handler has returned.
core::awaitable<void> syncAllProjects(std::shared_ptr<BridgeManager> bridge, Payload payload) {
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
  if (!view) return false;
  const auto shown = core::URL::parse(view->currentURL());
  const auto application = core::URL::parse(collaborators_.configuration->webAppURL());
  if (!shown || !application) return false;
  const auto shownOrigin = shown->origin();
  return shownOrigin && shownOrigin == application->origin();
}

void WebViewCoordinator::handleBridgeMessage(std::string_view name, std::string_view body) {
  PELK_ASSERT_MAIN();
  if (name != handlerName) {
    log_.error("Invalid bridge message format");
    return;
  }
  if (!showsWebApplication()) {
    const auto view = bridgeView_.lock();
    log_.error("Ignored a bridge message from a page that is not the web application: %s",
               view ? view->currentURL() : std::string("no page"));
    return;
  }
  json message;
  if (nestsDeeperThan(body, maxMessageDepth)) {
    log_.error("Invalid bridge message format");
    return;
  }
  message = json::parse(body, nullptr, false);
  if (message.is_discarded() || !message.is_object() || message.empty()) {
    log_.error("Invalid bridge message format");
    return;
  }
  const auto type = message.find("type");
  if (type == message.end() || !type->is_string()) {
    log_.error("Invalid bridge message format");
    return;
  }
  Payload payload;
  if (const auto found = message.find("payload"); found != message.end() && found->is_object()) {
    payload = std::move(*found);
  }
  dispatch(type->get<std::string>(), payload);
}

void WebViewCoordinator::dispatch(const std::string& type, const Payload& payload) {
  const auto& bridge = collaborators_.bridgeManager;
  const std::weak_ptr<WebViewCoordinator*> weak = self_;

  if (type == "bridgeReady") {
    log_.info("Web bridge is ready");
    bridge->handleBridgeReady();
  } else if (type == "webAppReady") {
    log_.info("Web app fully loaded");
    bridge->isWebAppReady.set(true);
  } else if (type == "setWindowTitle") {
    auto title = text(payload, "title");
    if (!title) return;
    core::MainExecutor::enqueue([weak, title = std::move(*title)] {
      if (const auto self = weak.lock()) (*self)->applyWindowTitle(title);
    });
  } else if (type == "openExternal") {
    const auto url = text(payload, "url");
    if (!url || !core::URL::parse(*url)) return;
    if (!isExternallyOpenable(*url)) {
      log_.error("Refused to open a URL of another scheme outside the app: %s", *url);
      return;
    }
    if (collaborators_.openExternally) collaborators_.openExternally(*url);
  } else if (type == "copyToClipboard") {
    const auto copied = text(payload, "text");
    if (!copied) return;
    if (collaborators_.copyToClipboard) collaborators_.copyToClipboard(*copied);
  } else if (type == "showNotification") {
    bridge->showNotification(text(payload, "id"), text(payload, "title").value_or("Pelk"),
                             text(payload, "body").value_or(""));
  } else if (type == "requestAuth") {
    log_.info("Web requested authentication");
    core::spawn(core::mainExecutor(), [weak] { return requestAuthentication(weak); });
  } else if (type == "signOut") {
    log_.info("Web requested sign out");
    core::spawn(core::mainExecutor(), [weak] { return signOutAndShowWelcome(weak); });
  } else if (type == "documentListUpdated") {
    bridge->handleDocumentsChanged(payload);
  } else if (type == "layoutModeChanged") {
    if (auto mode = text(payload, "mode")) bridge->layoutMode.set(std::move(*mode));
  } else if (type == "videoRoomStateChanged") {
    bridge->videoRoomState.set(payload);
  } else if (type == "sessionStateChanged") {
    bridge->handleSessionStateChanged(payload);
  } else if (type == "activeOrgChanged") {
    bridge->setActiveOrg(payload);
  } else if (type == "syncStatusChanged") {
    if (auto status = text(payload, "status")) bridge->syncStatus.set(std::move(*status));
  } else if (type == "syncAllProjects") {
    core::spawn(core::mainExecutor(), [bridge, payload] { return syncAllProjects(bridge, payload); });
  } else if (type == "projectListChanged") {
    core::spawn(core::mainExecutor(), [bridge, payload] { return projectListChanged(bridge, payload); });
  } else if (type == "networkRequestCompleted") {
    auto method = text(payload, "method");
    auto url = text(payload, "url");
    const auto statusCode = integer(payload, "statusCode");
    const auto durationMs = integer(payload, "durationMs");
    if (!method || !url || !statusCode || !durationMs || !collaborators_.networkLogger) return;
    core::spawn(core::mainExecutor(), [logger = collaborators_.networkLogger, method = std::move(*method),
                                       url = std::move(*url), statusCode = *statusCode, durationMs = *durationMs] {
      return logWebNetworkRequest(logger, method, url, static_cast<long>(statusCode), durationMs);
    });
  } else {
    log_.error("Unknown bridge message type: %s", type);
  }
}

core::awaitable<void> WebViewCoordinator::requestAuthentication(std::weak_ptr<WebViewCoordinator*> weak) {
  std::function<core::awaitable<void>()> refresh;
  if (const auto self = weak.lock()) refresh = (*self)->collaborators_.refreshAccessToken;
  if (!refresh) co_return;
  // The refresh hands a new token to the page through the bridge; its failures are its own.
  co_await refresh();
}

core::awaitable<void> WebViewCoordinator::signOutAndShowWelcome(std::weak_ptr<WebViewCoordinator*> weak) {
  {
    const auto self = weak.lock();
    if (!self) co_return;
    if ((*self)->collaborators_.signOut) (*self)->collaborators_.signOut();
  }
  const auto self = weak.lock();
  if (!self) co_return;
  const std::string welcomeURL = WebAppAddress::welcomeURL((*self)->collaborators_.configuration->webAppURL());
  if (!core::URL::parse(welcomeURL)) co_return;
  if (const auto view = (*self)->bridgeView_.lock()) view->load(welcomeURL, welcomeLoadTimeout);
}

core::awaitable<void> WebViewCoordinator::logWebNetworkRequest(std::shared_ptr<NetworkLogger> logger,
                                                               std::string method, std::string url, long statusCode,
                                                               std::int64_t durationMs) {
  auto logged = logger->logWebRequest(std::move(method), std::move(url), statusCode, durationMs);
  co_await std::move(logged);
}

}  // namespace pelk
