#include "Pelk/Workspace/PelkWebView.h"

#include <libsoup/soup.h>
#include <webkit/webkit.h>

#include <optional>
#include <utility>

#include "Pelk/Account/AuthManager.h"
#include "Pelk/Core/AppConfiguration.h"
#include "Pelk/Core/BrandColors.h"
#include "Pelk/Core/KeychainService.h"
#include "Pelk/Workspace/BridgeManager.h"
#include "Pelk/Workspace/BridgeRelayScripts.h"
#include "Pelk/Workspace/NativeInformationScript.h"
#include "Pelk/Workspace/NetworkRequestHook.h"
#include "Pelk/Workspace/OperatingSystemVersion.h"
#include "Pelk/Workspace/PageOrigin.h"
#include "Pelk/Workspace/PageStoppedView.h"
#include "Pelk/Workspace/WebAppAddress.h"
#include "Pelk/Workspace/WebKitBridgeWebView.h"
#include "Pelk/Workspace/WebViewUserAgent.h"
#include "Platform/Core/MainExecutor.h"
#include "Platform/Desktop/NewWebView.h"
#include "Platform/Desktop/WebKitDataStore.h"
#include "Platform/Desktop/WebKitWarmView.h"

namespace pelk {

namespace {

using CookieOwner = core::GOwned<SoupCookie, soup_cookie_free>;

// Injected into the web application's pages only, so neither the token nor the hook reaches a
// page of another site (or of another port of the same host) the view may be navigated to; and
// into the top frame only, so no frame the page embeds gets them. `world`: a script world of our
// own, or none for the page's.
void addUserScript(WebKitUserContentManager* manager, const std::string& source, const std::string& webAppURL,
                   const char* world = nullptr) {
  const std::string pattern = PageOrigin::allowListPattern(webAppURL);
  const std::string text = PageOrigin::guarded(source, webAppURL);
  const char* allowList[] = {pattern.c_str(), nullptr};
  WebKitUserScript* script =
      world ? webkit_user_script_new_for_world(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, allowList, nullptr)
            : webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowList, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

// The web application's page scripts, in place of any the manager had: the native information,
// the bridge's way to its handler (see BridgeRelayScripts), then the hook, which looks the
// handler up.
void installPageScripts(WebKitUserContentManager* manager, const std::string& webAppURL, const std::string& osVersion,
                        const std::optional<std::string>& token) {
  webkit_user_content_manager_remove_all_scripts(manager);
  addUserScript(manager,
                NativeInformationScript::text(AppConfiguration::appVersion(), AppConfiguration::buildNumber(),
                                              osVersion, token),
                webAppURL);
  addUserScript(manager, BridgeRelayScripts::relay(), webAppURL, BridgeRelayScripts::worldName);
  addUserScript(manager, BridgeRelayScripts::shim(), webAppURL);
  addUserScript(manager, NetworkRequestHook::script, webAppURL);
}

}  // namespace

// The page scripts, the cookies and the load. The stored token is read once, at the start, and
// that one reading goes into both the script's global and the token cookie: a sign-in that lands
// while the cookies are on their way reaches this page through the bridge after its
// "bridgeReady" (the bridge holds the cookie back with the message), never as a cookie without
// the global. Both cookies are handed to the network process at once, on its one connection from
// this process, which handles them in order: the reply to the last means both are stored, and
// only then does the page load. Each reply needs the main loop, and the window's first frame may
// hold it for a while, so there is one wait instead of two. Holds the view weakly (through its
// adapter): a host that goes before the end stops the chain.
struct PelkWebView::LoadChain {
  core::Logger log;
  core::GObjectRef<WebKitCookieManager> cookies;
  core::GObjectRef<WebKitUserContentManager> scripts;
  std::weak_ptr<WebKitBridgeWebView> view;
  std::shared_ptr<KeychainService> keychain;
  std::string webAppURL;
  std::string osVersion;
  std::string url;
  std::string domain;

  using Step = void (*)(std::unique_ptr<LoadChain>);

  // Stores the cookie; `next` (with the chain) follows its reply, or nothing when there is no chain.
  static void storeCookie(const LoadChain& chain, const char* name, const std::string& value,
                          std::unique_ptr<LoadChain> next, Step step) {
    const CookieOwner cookie(soup_cookie_new(name, value.c_str(), chain.domain.c_str(), "/", -1));
    WebKitCookieManager* manager = chain.cookies.get();
    struct Pending {
      core::Logger log;
      std::unique_ptr<LoadChain> chain;
      Step next;
      std::string name;
    };
    auto* pending = new Pending{chain.log, std::move(next), step, name};
    webkit_cookie_manager_add_cookie(
        manager, cookie.get(), nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
          core::GErrorOwner error;
          if (!webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, error.out())) {
            // The page then loads without it, as it would without a stored token.
            pending->log.error("Failed to set cookie %s: %s", pending->name, error.message());
          }
          if (pending->chain) pending->next(std::move(pending->chain));
        },
        pending);
  }

  static void start(std::unique_ptr<LoadChain> chain) {
    if (chain->view.expired()) return;
    // An empty token is kept out of the cookie store like a missing one: the page has none.
    const auto token = chain->keychain ? chain->keychain->read(AuthManager::tokenKey) : std::nullopt;
    installPageScripts(chain->scripts.get(), chain->webAppURL, chain->osVersion, token);
    const LoadChain& self = *chain;
    if (token && !token->empty()) {
      storeCookie(self, "__pelk_native", "1", nullptr, nullptr);
      storeCookie(self, "__pelk_token", *token, std::move(chain), &load);
    } else {
      storeCookie(self, "__pelk_native", "1", std::move(chain), &load);
    }
  }

  static void load(std::unique_ptr<LoadChain> chain) {
    const auto view = chain->view.lock();
    if (!view) return;
    chain->log.info("Loading pelk-web from: %s", chain->url);
    view->load(chain->url, WebAppAddress::welcomeLoadTimeout);
  }
};

PelkWebView::PelkWebView(Collaborators collaborators)
    : collaborators_(std::move(collaborators)), log_("com.pelk.desktop", "WebView") {
  firstWebAppURL_ = collaborators_.configuration->webAppURL();
  const std::string& webAppURL = firstWebAppURL_;
  const OperatingSystemVersion osVersion = OperatingSystemVersion::current();
  osVersionText_ = WebViewUserAgent::osVersionString(osVersion);
  const std::string& osVersionText = osVersionText_;

  // The handler, in a world of its own that only the web application's top frame reaches. The
  // page scripts come with the load (see LoadChain), before anything is loaded.
  contentManager_ = core::GObjectRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  const auto& contentManager = contentManager_;
  WebKitUserContentManager* manager = contentManager.get();
  webkit_user_content_manager_register_script_message_handler(manager, BridgeRelayScripts::handlerName,
                                                              BridgeRelayScripts::worldName);

  // Calls need the camera and microphone and play sound before any click.
  const auto settings = core::GObjectRef<WebKitSettings>::adopt(webkit_settings_new());
  g_object_set(settings.get(), "media-playback-requires-user-gesture", FALSE, "enable-media-stream", TRUE,
               "enable-webrtc", TRUE, "enable-back-forward-navigation-gestures", FALSE, nullptr);

  // A related view shares its relative's web process and network session, and keeps its own
  // scripts, handler and settings. Only a warm view of the same session is taken.
  core::GObjectRef<WebKitWebView> warm;
  if (collaborators_.warmView && collaborators_.warmView->dataStore() == collaborators_.dataStore) {
    warm = collaborators_.warmView->take();
  }
  gpointer made = warm ? desktop::newWebView("related-view", warm.get(), "user-content-manager",
                                             contentManager.get(), "settings", settings.get())
                       : desktop::newWebView("network-session", collaborators_.dataStore->networkSession(),
                                             "user-content-manager", contentManager.get(), "settings",
                                             settings.get());
  view_ = core::GObjectRef<WebKitWebView>::adopt(WEBKIT_WEB_VIEW(g_object_ref_sink(made)));
  const GdkRGBA transparent{0, 0, 0, 0};
  webkit_web_view_set_background_color(view_.get(), &transparent);

  bridgeView_ = std::make_shared<WebKitBridgeWebView>(view_.get(), webAppURL, collaborators_.clock);
  // A backend change moves the scripts to the new web application's origin. The token stays
  // behind: it was the former backend's, and the new one's reaches the page through the bridge.
  bridgeView_->setWebApplicationHandler(
      [manager = std::shared_ptr<WebKitUserContentManager>(WEBKIT_USER_CONTENT_MANAGER(g_object_ref(manager)),
                                                           g_object_unref),
       osVersionText](const std::string& url) { installPageScripts(manager.get(), url, osVersionText, std::nullopt); });
  // The view's clock also times the coordinator's pause before a load again.
  WebViewCoordinator::Collaborators coordinatorCollaborators = collaborators_.coordinator;
  if (!coordinatorCollaborators.clock) coordinatorCollaborators.clock = collaborators_.clock;
  coordinator_ = std::make_unique<WebViewCoordinator>(std::move(coordinatorCollaborators));
  // Attaching also hands the view to the bridge (its ready flags start again for the new page).
  coordinator_->attach(view_.get(), bridgeView_);
  coordinator_->setupNotificationObservers();
  coordinator_->setWebProcessEndedHandler([this](const std::string& reason) { showPageStopped(reason); });
  // From the start, as the first load: WebKit's new network process has neither cookie.
  coordinator_->setLoadAgainHandler([this] { startLoadChain(); });

  gtk_overlay_set_child(gobj(), GTK_WIDGET(view_.get()));
  gtk_widget_set_hexpand(GTK_WIDGET(view_.get()), TRUE);
  gtk_widget_set_vexpand(GTK_WIDGET(view_.get()), TRUE);
  fileDrop_ = std::make_unique<FileDropOverlayView>(collaborators_.bridgeManager, view_.get(), *this);

  // The user agent, read from the view's own settings: WebKitGTK's default is what the page's
  // navigator.userAgent says, and reading it there starts no web process for a blank page that
  // the first load would then replace.
  const char* ownUserAgent = webkit_settings_get_user_agent(webkit_web_view_get_settings(view_.get()));
  WebViewUserAgent::Reading reading;
  if (ownUserAgent && *ownUserAgent) reading.text = ownUserAgent;
  const std::string userAgent = WebViewUserAgent::configureKrispUserAgent(reading, osVersion, log_);
  webkit_settings_set_user_agent(webkit_web_view_get_settings(view_.get()), userAgent.c_str());
  startLoadChain();

  const auto appearance = collaborators_.appearance ? collaborators_.appearance : Gtk::Settings::get_default();
  if (appearance) {
    appearanceConnection_ = appearance->property_gtk_application_prefer_dark_theme().signal_changed().connect(
        sigc::mem_fun(*this, &PelkWebView::updateAppearance));
  }
  updateAppearance();
}

PelkWebView::~PelkWebView() {
  appearanceConnection_.disconnect();
  coordinator_.reset();
  bridgeView_.reset();
}

void PelkWebView::startLoadChain() {
  WebKitNetworkSession* session = webkit_web_view_get_network_session(view_.get());
  const std::string webAppURL = collaborators_.configuration->webAppURL();
  auto chain = std::make_unique<LoadChain>(LoadChain{
      .log = log_,
      .cookies = core::GObjectRef<WebKitCookieManager>::ref(webkit_network_session_get_cookie_manager(session)),
      .scripts = contentManager_.share(),
      .view = bridgeView_,
      // After a backend change the stored token is the former backend's: its pages alone get it.
      .keychain = webAppURL == firstWebAppURL_ ? collaborators_.keychain : nullptr,
      .webAppURL = webAppURL,
      .osVersion = osVersionText_,
      .url = WebAppAddress::welcomeURL(webAppURL),
      .domain = WebAppAddress::cookieDomain(webAppURL)});
  LoadChain::start(std::move(chain));
}

void PelkWebView::showPageStopped(const std::string& reason) {
  if (pageStopped_) remove_overlay(*pageStopped_);
  pageStopped_ = Gtk::make_managed<PageStoppedView>(
      reason, [this] { reloadAfterStop(); }, BrandColors::darkBackground(), BrandColors::accentGreen());
  add_overlay(*pageStopped_);
}

void PelkWebView::reloadAfterStop() {
  // Later: the button that asked is inside the view being taken away.
  core::MainExecutor::enqueue([alive = std::weak_ptr<WebKitBridgeWebView>(bridgeView_), this] {
    if (alive.expired() || !pageStopped_) return;
    remove_overlay(*pageStopped_);
    pageStopped_ = nullptr;
    log_.info("Loading the page again after its web process ended");
    // From the start, as the first load: a new web process, the token read again, both cookies.
    startLoadChain();
  });
}

void PelkWebView::updateAppearance() {
  const auto appearance = collaborators_.appearance ? collaborators_.appearance : Gtk::Settings::get_default();
  const bool dark = appearance && appearance->property_gtk_application_prefer_dark_theme().get_value();
  if (dark == coordinator_->lastKnownDarkMode) return;
  coordinator_->lastKnownDarkMode = dark;
  collaborators_.bridgeManager->send("themeChanged", nlohmann::json{{"isDark", dark}});
}

}  // namespace pelk
