#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Pelk/Workspace/BridgeMessage.h"
#include "Platform/Core/Asio.h"
#include "Platform/Core/Clock.h"
#include "Platform/Core/Duration.h"
#include "Platform/Core/Logger.h"
#include "Platform/Core/NotificationCenter.h"
#include "Platform/Core/Task.h"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitNetworkSession WebKitNetworkSession;

namespace pelk {

class AppConfiguration;
class AuthManager;
class BridgeManager;
class BridgeWebView;
class NetworkLogger;
class PageDialogs;

// The delegate of the one embedded web view: it takes the page's bridge messages, answers the
// application's reload, zoom and backend-change notifications, decides which navigations stay in
// the view, become downloads or open in the browser, saves downloads, grants capture permissions
// to the service's own hosts and shows the page's dialogs. The web view host makes one per web
// view and attaches the view to it.
//
// The decisions are members that take plain values (a message's text, a navigation's URL and
// kind, an error's code), so they are exercised without WebKit; WebViewCoordinatorWebKit.cpp
// turns the view's signals into those calls and carries the answers back.
//
// Only the web application's own top frame speaks for the page: the handler lives in a script
// world of the client's own, which the page reaches only through the shim injected into that
// frame (BridgeRelayScripts). WebKit tells no frame or origin with a message, so messages are
// also taken only while the main frame shows a committed page of the web application's origin:
// one posted just as the view moves to another page is dropped.
//
// The page's open questions (its alert, confirm and prompt, a capture permission it asked for,
// its file chooser) go with the coordinator: each is dismissed and answered negatively.
//
// A load that WebKit fails by itself (its network process went: a crash, the out-of-memory
// killer, a package update) would leave a dead page: the coordinator has the host load the page
// again, once, after a pause on the clock, and shows the connection-error screen when that fails
// the same way (see provisionalNavigationFailed).
//
// Thread-safety: main thread only. Deferred work (tasks, the window title) holds the coordinator
// weakly and does nothing once it is gone.
class WebViewCoordinator {
 public:
  struct Collaborators {
    std::shared_ptr<BridgeManager> bridgeManager;     // held strongly for the coordinator's life
    std::shared_ptr<AppConfiguration> configuration;  // the web application's address, read at each use
    std::shared_ptr<NetworkLogger> networkLogger;     // the page's "networkRequestCompleted" lines
    // The authentication manager's token refresh (awaited in a task; its success hands the new
    // token to the page) and its sign-out. See authManagerActions().
    std::function<core::awaitable<void>()> refreshAccessToken;
    std::function<void()> signOut;
    core::NotificationCenter* notificationCenter = &core::NotificationCenter::defaultCenter();
    // Opens a URL outside the application (the browser, the mail program); only ever handed
    // http, https and mailto URLs.
    std::function<bool(const std::string&)> openExternally;
    // The folder downloads are saved in, asked at each download.
    std::function<std::filesystem::path()> downloadsDirectory;
    // Replaces the clipboard's contents with the text.
    std::function<void(const std::string&)> copyToClipboard;
    std::shared_ptr<PageDialogs> dialogs;
    // Times the pause before the page is loaded again (see provisionalNavigationFailed); the
    // shared clock when absent.
    std::shared_ptr<core::Clock> clock;
  };

  // The desktop's own services for the members a caller leaves empty: the URL launcher, the XDG
  // download folder, the display's clipboard and GTK dialogs.
  static Collaborators withDesktopDefaults(Collaborators collaborators);
  // The token refresh and sign-out of `authManager`, held weakly.
  static void useAuthManager(Collaborators& collaborators, std::weak_ptr<AuthManager> authManager);

  explicit WebViewCoordinator(Collaborators collaborators);
  // Removes the notification observers, dismisses the page's open questions (the page gets the
  // negative answers), disconnects from the view and its network session, and detaches the view
  // from the bridge unless the bridge holds another view by then. Downloads under way go on; one
  // that fails later still gives up the empty file claimed for it.
  ~WebViewCoordinator();
  WebViewCoordinator(const WebViewCoordinator&) = delete;
  WebViewCoordinator& operator=(const WebViewCoordinator&) = delete;

  // Takes the host's new web view (held weakly) and its bridge adapter, hands the adapter to the
  // bridge (BridgeManager::setWebView) and watches its loads' time-outs, and connects to the
  // view's signals, its user content manager's "pelkBridge" messages and its network session's
  // downloads among them (the host registers that handler name before calling this). A null view
  // attaches the adapter alone (tests).
  void attach(WebKitWebView* view, std::shared_ptr<BridgeWebView> bridgeView);

  // Registers the reload, zoom and backend-change observers; the host calls it once, after attach.
  void setupNotificationObservers();
  void removeNotificationObservers();

  // The appearance last announced to the page ("themeChanged"); the host reads and writes it.
  bool lastKnownDarkMode = false;

  // --- Bridge messages ---

  // One message posted to the handler `handlerName`, its body as JSON text.
  void handleBridgeMessage(std::string_view handlerName, std::string_view body);
  // Bodies nested deeper than this are refused as malformed.
  static constexpr int maxMessageDepth = BridgeMessage::maxDepth;

  // --- Navigation policy ---

  enum class PolicyDecision { allow, cancel, download };

  struct NavigationAction {
    std::string url;  // empty when the request has none
    bool isLinkActivation = false;
    bool shouldPerformDownload = false;
  };
  PolicyDecision decideNavigationActionPolicy(const NavigationAction& action);

  struct NavigationResponse {
    bool isHTTP = false;
    std::optional<std::string> contentDisposition;
    bool canShowMIMEType = true;
  };
  static bool shouldDownload(const NavigationResponse& response);
  PolicyDecision decideNavigationResponsePolicy(const NavigationResponse& response);

  // A request for a new window: the URL goes to the browser; no window is ever made.
  void openNewWindowExternally(const std::string& url);

  static bool isAllowedHost(std::string_view host);
  // Whether a URL may be handed to another application: http, https and mailto only.
  static bool isExternallyOpenable(const std::string& url);

  // --- Navigation results ---

  // URLError-style codes the connection-error screen is shown for.
  static constexpr long cannotConnectToHost = -1004;
  static constexpr long cannotFindHost = -1003;
  static constexpr long timedOut = -1001;
  static constexpr long notConnectedToInternet = -1009;
  static constexpr long cancelled = -999;
  // WebKit's own failure of a load it could not hand to its network process (the process ended,
  // or its connection closed): WebKitErrorDomain's 300, "WebKit encountered an internal error".
  // Negative, so that it meets no other domain's 300 (WebKit's network transport error).
  static constexpr long webKitInternalError = -300;
  // The pause before the page is loaded again after WebKit's internal error: WebKit starts a new
  // network process for the next load.
  static constexpr core::Duration loadAgainPause = std::chrono::seconds(1);

  // The code a load error is reported under: the connection classes, cancellation and WebKit's
  // internal error mapped to the codes above, anything else keeps its own.
  static long loadErrorCode(std::uint32_t domain, int code);
  static std::string connectionErrorText(const std::string& webAppURL);

  // A main-frame load began; its outcome follows (WebKit finishes a failed load too).
  void navigationStarted();
  // A main-frame load ended. One that did not fail gives back the one load again after WebKit's
  // internal error (see provisionalNavigationFailed), and drops one still in its pause.
  void navigationFinished(const std::string& url);
  void navigationFailed(const std::string& description);
  // Logged. The connection classes show the connection-error screen (later, from a task of its
  // own). WebKit's internal error has the page loaded again once, by the load-again handler,
  // after loadAgainPause on the clock; the same failure again before a load has finished, or
  // with no handler, shows the connection-error screen too. Other codes are only logged.
  void provisionalNavigationFailed(const std::string& description, long code);

  // Loads the web application's page again from the start, as the host's first load did. One
  // handler at a time; an empty one removes it.
  using LoadAgainHandler = std::function<void()>;
  void setLoadAgainHandler(LoadAgainHandler handler) { loadAgainHandler_ = std::move(handler); }

  // --- The web process ---

  // The view's web process ended on its own (it crashed, or was ended for its memory): the page
  // is gone and the view stays empty. Logged with `reason` (saying whether any page had been
  // shown yet), then told to the web-process-ended handler, which shows it and offers to load
  // the page again. A load again still waiting for its pause is dropped: that offer stands in
  // its place, and the next page starts with its own load again.
  void webProcessEnded(const std::string& reason);
  using WebProcessEndedHandler = std::function<void(const std::string& reason)>;
  // One handler at a time; an empty one removes it.
  void setWebProcessEndedHandler(WebProcessEndedHandler handler) { webProcessEndedHandler_ = std::move(handler); }

  // --- Zoom ---

  static constexpr double zoomStep = 0.1;
  static constexpr double minimumZoom = 0.25;
  static constexpr double maximumZoom = 5.0;
  static double zoomedIn(double level);
  static double zoomedOut(double level);

  // --- Downloads ---

  using DownloadID = std::uint64_t;
  // Claims the file the download is saved to; nothing when none could be created.
  std::optional<std::filesystem::path> downloadDestination(DownloadID download, const std::string& suggestedFilename);
  void downloadFinished(DownloadID download);
  void downloadFailed(DownloadID download, const std::string& description);
  // Destinations of downloads under way.
  const std::map<DownloadID, std::filesystem::path>& activeDownloads() const noexcept { return activeDownloads_; }

  // --- Capture permission ---

  enum class PermissionDecision { grant, ask };
  PermissionDecision decideMediaCapturePermission(const std::string& host, const std::string& device);

 private:
  struct WebKitGlue;
  friend struct WebKitGlue;
  struct MessageHandler;
  friend struct MessageHandler;

  void dispatch(const std::string& type, const std::optional<nlohmann::json>& payload);
  bool showsWebApplication() const;
  void reloadWebView();
  void resetZoom();
  void zoomIn();
  void zoomOut();
  void handleBackendConfigurationChanged();
  // The cookie store's completion for the backend change's cookie: loads the new welcome page.
  void loadAfterBackendSwitch(const std::string& welcomeURL, const std::optional<std::string>& cookieError);
  void showConnectionError();
  // Has the page loaded again after the pause, unless it was already once since the last load
  // that finished (or there is no handler); whether it will be.
  bool loadAgainAfterPause();
  void dropLoadAgain();
  // Sets the title of the view's window (WebKit glue).
  void applyWindowTitle(const std::string& title);
  void connectView(WebKitWebView* view);
  void disconnectView();
  // Asks the page's question through `ask`, which returns the dialog's dismissal; the dialog's
  // answer calls `answered` first. The dismissal is kept while the question is open.
  void askPage(const std::function<std::function<void()>(std::function<void()> answered)>& ask);
  void dismissOpenQuestions();

  static core::awaitable<void> requestAuthentication(std::weak_ptr<WebViewCoordinator*> self);
  static core::awaitable<void> signOutAndShowWelcome(std::weak_ptr<WebViewCoordinator*> self);
  static core::awaitable<void> logWebNetworkRequest(std::shared_ptr<NetworkLogger> logger, std::string method,
                                                    std::string url, long statusCode, std::int64_t durationMs);

  const core::Logger log_;
  const Collaborators collaborators_;
  // Deferred work holds this weakly: it names the coordinator while it lives, however the host
  // owns it.
  const std::shared_ptr<WebViewCoordinator*> self_;
  std::weak_ptr<BridgeWebView> bridgeView_;
  // Backend changes so far; a cookie completion loads only for the latest.
  std::uint64_t backendSwitches_ = 0;
  std::vector<core::NotificationCenter::Observer> notificationObservers_;
  std::map<DownloadID, std::filesystem::path> activeDownloads_;
  // Downloads that failed: WebKit reports "finished" after "failed", which must not notify again.
  std::set<DownloadID> failedDownloads_;
  // The dismissals of the page's questions still open, by question.
  std::map<std::uint64_t, std::function<void()>> openQuestions_;
  std::uint64_t nextQuestion_ = 0;
  WebProcessEndedHandler webProcessEndedHandler_;
  // Whether a load of the view has finished since it was attached: before that, nothing was shown.
  bool finishedALoad_ = false;
  // Whether the load under way has failed.
  bool loadFailed_ = false;
  LoadAgainHandler loadAgainHandler_;
  // The page was loaded again after WebKit's internal error, and no load has finished since.
  bool loadedAgain_ = false;
  // The pause before that load, while it runs.
  std::optional<core::Task<void>> loadAgain_;

  // The WebKit side (the view weakly, its network session, signal handler ids).
  struct Connection;
  struct ConnectionDeleter {
    void operator()(Connection* connection) const;
  };
  std::unique_ptr<Connection, ConnectionDeleter> connection_;
};

}  // namespace pelk
