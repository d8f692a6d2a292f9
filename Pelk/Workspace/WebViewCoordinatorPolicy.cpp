// Which navigations stay in the view, which become downloads or open in the browser; what a
// navigation's outcome means; who gets the camera and microphone.
#include <gio/gio.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>

#include "Pelk/Core/AppConfiguration.h"
#include "Pelk/Workspace/AllowedHosts.h"
#include "Pelk/Workspace/BridgeManager.h"
#include "Pelk/Workspace/WebViewCoordinator.h"
#include "Platform/Core/Cancellation.h"
#include "Platform/Core/MainExecutor.h"
#include "Platform/Core/Task.h"
#include "Platform/Core/URL.h"

namespace pelk {

namespace {

// ASCII case-insensitive substring search: "Attachment; filename=a.pdf" contains "attachment".
// Casting to unsigned char keeps tolower defined for bytes above 127.
bool containsCaseInsensitive(std::string_view text, std::string_view word) {
  return std::search(text.begin(), text.end(), word.begin(), word.end(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
         }) != text.end();
}

}  // namespace

bool WebViewCoordinator::isAllowedHost(std::string_view host) { return AllowedHosts::contains(host); }

bool WebViewCoordinator::isExternallyOpenable(const std::string& url) {
  // A URL that does not parse is never handed out.
  const auto parsed = core::URL::parse(url);
  if (!parsed) return false;
  const std::string& scheme = parsed->scheme();
  return scheme == "http" || scheme == "https" || scheme == "mailto";
}

WebViewCoordinator::PolicyDecision WebViewCoordinator::decideNavigationActionPolicy(const NavigationAction& action) {
  // A request with no URL has nothing to judge, so it is allowed.
  if (action.url.empty()) return PolicyDecision::allow;
  // The download flag is checked before the host, so a download from any host is saved rather than
  // opened outside.
  if (action.shouldPerformDownload) {
    log_.info("Starting download from navigation action: %{public}s", action.url);
    return PolicyDecision::download;
  }
  // Only link activations are sent outside; every other kind of navigation stays in the view
  // whatever its host.
  if (action.isLinkActivation) {
    const auto parsed = core::URL::parse(action.url);
    if (parsed && !parsed->host().empty() && !isAllowedHost(parsed->host())) {
      openNewWindowExternally(action.url);
      return PolicyDecision::cancel;
    }
  }
  return PolicyDecision::allow;
}

bool WebViewCoordinator::shouldDownload(const NavigationResponse& response) {
  // An HTTP attachment disposition forces a download even for a type the view can show. Otherwise
  // only types the view cannot show are downloaded, and non-HTTP responses have their header
  // ignored.
  if (response.isHTTP && response.contentDisposition && containsCaseInsensitive(*response.contentDisposition, "attachment")) {
    return true;
  }
  return !response.canShowMIMEType;
}

WebViewCoordinator::PolicyDecision WebViewCoordinator::decideNavigationResponsePolicy(const NavigationResponse& response) {
  if (!shouldDownload(response)) return PolicyDecision::allow;
  log_.info("Starting download from navigation response");
  return PolicyDecision::download;
}

void WebViewCoordinator::openNewWindowExternally(const std::string& url) {
  // An empty URL does nothing.
  if (url.empty()) return;
  if (!isExternallyOpenable(url)) {
    log_.error("Refused to open a URL of another scheme outside the app: %s", url);
    return;
  }
  if (collaborators_.openExternally) collaborators_.openExternally(url);
}

long WebViewCoordinator::loadErrorCode(std::uint32_t domain, int code) {
  // GIO's connection errors map onto the URLError-style codes; other GIO codes pass through as
  // their own numbers.
  if (domain == G_IO_ERROR) {
    switch (code) {
      case G_IO_ERROR_CONNECTION_REFUSED:
      case G_IO_ERROR_HOST_UNREACHABLE:
        return cannotConnectToHost;
      case G_IO_ERROR_TIMED_OUT:
        return timedOut;
      case G_IO_ERROR_NETWORK_UNREACHABLE:
        return notConnectedToInternet;
      case G_IO_ERROR_CANCELLED:
        return cancelled;
      default:
        return code;
    }
  }
  // A host that is not found and a temporary resolver failure both count as host not found.
  if (domain == G_RESOLVER_ERROR && (code == G_RESOLVER_ERROR_NOT_FOUND || code == G_RESOLVER_ERROR_TEMPORARY_FAILURE)) {
    return cannotFindHost;
  }
  if (domain == WEBKIT_NETWORK_ERROR && code == WEBKIT_NETWORK_ERROR_CANCELLED) return cancelled;
  // WebKit's internal errors have a domain of their own, with no constant in its API.
  if (domain == g_quark_from_static_string("WebKitErrorDomain") && code == 300) return webKitInternalError;
  // Any other domain's code passes through unchanged, so it may share a number with a code of
  // another domain.
  return code;
}

std::string WebViewCoordinator::connectionErrorText(const std::string& webAppURL) {
  return "Could not connect to " + webAppURL + "\n\nMake sure the dev server is running:\n\ncd pelk-web && npm run dev";
}

// Each load starts out not failed; navigationFinished reads this flag to tell a failed load's
// finish from a good one.
void WebViewCoordinator::navigationStarted() { loadFailed_ = false; }

void WebViewCoordinator::navigationFinished(const std::string& url) {
  // Set even for a failed load, since the page had its chance to show.
  finishedALoad_ = true;
  log_.info("Navigation finished: %s", url.empty() ? std::string("unknown") : url);
  // A failed load keeps the load-again state, so a second internal error before any good load
  // shows the error screen instead.
  if (loadFailed_) return;
  // A good load makes one load again available once more and cancels a pause still running.
  loadedAgain_ = false;
  dropLoadAgain();
}

void WebViewCoordinator::webProcessEnded(const std::string& reason) {
  if (finishedALoad_) {
    log_.error("Web process %{public}s; the page is gone", reason);
  } else {
    // The DMA-BUF renderer is the usual cause on some Wayland and GPU setups.
    log_.error("Web process %{public}s before the page was shown; if this repeats, start with "
               "WEBKIT_DISABLE_DMABUF_RENDERER=1",
               reason);
  }
  // The next page starts from nothing again.
  finishedALoad_ = false;
  // Cleared so the next page may be loaded again once; the pending pause is dropped because the
  // ended handler's offer replaces it.
  loadedAgain_ = false;
  dropLoadAgain();
  if (webProcessEndedHandler_) webProcessEndedHandler_(reason);
}

void WebViewCoordinator::navigationFailed(const std::string& description) {
  loadFailed_ = true;
  log_.error("Navigation failed: %s", description);
}

void WebViewCoordinator::provisionalNavigationFailed(const std::string& description, long code) {
  // Marks the load as failed, so its coming finish leaves the load-again state as it is.
  loadFailed_ = true;
  log_.error("Provisional navigation failed: %s (code: %ld)", description, code);
  // WebKit's internal error tries a load again first. Only when that is refused (already used
  // since the last good load, or no handler) does it go on to the error screen below.
  if (code == webKitInternalError && loadAgainAfterPause()) return;
  // Cancellation (-999) and every other code end here, logged only.
  if (code != cannotConnectToHost && code != cannotFindHost && code != timedOut && code != notConnectedToInternet &&
      code != webKitInternalError) {
    return;
  }
  // The screen is shown on a later turn of the main executor, and only if the coordinator still
  // lives.
  core::MainExecutor::enqueue([weak = std::weak_ptr<WebViewCoordinator*>(self_)] {
    if (const auto self = weak.lock()) (*self)->showConnectionError();
  });
}

bool WebViewCoordinator::loadAgainAfterPause() {
  // One load again per run of failures: loadedAgain_ stays set until navigationFinished sees a
  // good load or the web process ends.
  if (loadedAgain_ || !loadAgainHandler_) return false;
  loadedAgain_ = true;
  log_.notice("WebKit failed the page's load itself; loading it again in %lld ms",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(loadAgainPause).count()));
  const std::shared_ptr<core::Clock> clock = collaborators_.clock ? collaborators_.clock : core::Clock::shared();
  // The deadline is taken now, so the pause counts from the failure and not from when the task
  // first runs.
  const core::Duration deadline = clock->now() + loadAgainPause;
  loadAgain_ =
      core::spawn(core::mainExecutor(),
                  [clock, deadline, weak = std::weak_ptr<WebViewCoordinator*>(self_)]() -> core::awaitable<void> {
                    // A cancellation during the sleep ends the task without loading.
                    try {
                      co_await clock->sleepUntil(deadline);
                    } catch (const core::CancellationError&) {
                      co_return;
                    }
                    // Back on the main executor, where the coordinator lives and goes, and
                    // where a drop cancels this task: dropped while it woke, it does nothing.
                    const auto self = weak.lock();
                    if (!self || core::isCancelled()) co_return;
                    (*self)->loadAgain_.reset();
                    if (const auto handler = (*self)->loadAgainHandler_) handler();
                  });
  return true;
}

void WebViewCoordinator::dropLoadAgain() {
  // Cancels the sleeping task so it does nothing when it wakes; the slot is cleared either way.
  if (loadAgain_) loadAgain_->cancel();
  loadAgain_.reset();
}

void WebViewCoordinator::showConnectionError() {
  // The text names the configured address as it is at this moment.
  collaborators_.bridgeManager->connectionError.set(connectionErrorText(collaborators_.configuration->webAppURL()));
}

WebViewCoordinator::PermissionDecision WebViewCoordinator::decideMediaCapturePermission(const std::string& host,
                                                                                         const std::string& device) {
  // Hosts outside the allowed list are left for the user to decide; allowed ones are granted
  // without a prompt.
  if (!isAllowedHost(host)) return PermissionDecision::ask;
  log_.info("Auto-granting %s permission for %s", device, host);
  return PermissionDecision::grant;
}

}  // namespace pelk
