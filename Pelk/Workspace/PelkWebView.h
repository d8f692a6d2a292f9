#pragma once

#include <glibmm/refptr.h>
#include <gtkmm/overlay.h>
#include <gtkmm/settings.h>
#include <sigc++/connection.h>

#include <memory>
#include <string>

#include "Pelk/Workspace/FileDropOverlayView.h"
#include "Pelk/Workspace/WebViewCoordinator.h"
#include "Platform/Core/GLibOwners.h"
#include "Platform/Core/Logger.h"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace pelk {

class AppConfiguration;
class BridgeManager;
class KeychainService;
class PageStoppedView;
class WebKitBridgeWebView;

namespace core {
class Clock;
}
namespace desktop {
class WebKitDataStore;
class WebKitWarmView;
}  // namespace desktop

// The view that hosts the web application in the main window: a container holding the one
// embedded WebKit web view (the file-drop overlay goes above it, as the container's overlay).
//
// Making it configures the web view as the web application expects it (the native-information
// script and the network-request hook at document start in the top frame, restricted to the web
// application's origin; the "pelkBridge" message handler, which only that top frame reaches (see
// BridgeRelayScripts); media without a user gesture; a Safari-style user agent; no background of
// its own), makes the coordinator that answers the view and attaches the view to it and to the
// bridge. Then it reads the stored token once for the load: the native-information script carries
// it as the page's token global, and the "__pelk_token" cookie carries the same reading beside the
// "__pelk_native" cookie, so that a page never finds one without the other. Once both cookies are
// stored it loads the web application's "welcome" page with a time-out of 60 seconds, so the
// first request already carries the user agent and both cookies. The first load completes after
// the constructor returns; a view that goes before that loads nothing.
//
// A change of backend, which the coordinator answers in this view, moves the scripts and the
// bridge's guard to the new web application's origin before its page loads; the stored token is
// not handed to the new backend's pages (it was the former's).
//
// When the view's web process ends on its own (a crash, or at start a renderer the display
// cannot take), the page is gone and the view would stay empty: the view says so over it, with
// why and a "Reload" that loads the "welcome" page again from the start (token, cookies and all).
// When WebKit fails the page's load by itself (its network process went), the coordinator has the
// view load the "welcome" page again from the start, once, after a short pause (see
// WebViewCoordinator::provisionalNavigationFailed).
//
// While it lives it tells the page about every switch between light and dark ("themeChanged"
// {"isDark"}), following the settings' "gtk-application-prefer-dark-theme", which the
// application's appearance controller keeps. A dark start is told at once (through the bridge's
// queue); a light start is not, as the page starts light.
//
// Each view makes its own web view and coordinator: a new one after sign-in or after a
// connection error starts from the beginning, scripts, cookies and first load included.
//
// Thread-safety: main thread only.
class PelkWebView final : public Gtk::Overlay {
 public:
  struct Collaborators {
    std::shared_ptr<BridgeManager> bridgeManager;               // the view is attached to it
    std::shared_ptr<AppConfiguration> configuration;            // the web application's address
    std::shared_ptr<KeychainService> keychain;                  // the stored access token
    WebViewCoordinator::Collaborators coordinator;              // for the view's coordinator
    std::shared_ptr<desktop::WebKitDataStore> dataStore;        // the one persistent network session
    std::shared_ptr<core::Clock> clock;                         // times the loads
    Glib::RefPtr<Gtk::Settings> appearance;                     // the display's settings
    // Optional: web processes started ahead in dataStore's session; the view takes over its web
    // process when it still has one (the first view after start), so the first load does not
    // wait for one to be launched.
    std::shared_ptr<desktop::WebKitWarmView> warmView;
  };

  explicit PelkWebView(Collaborators collaborators);
  ~PelkWebView() override;
  PelkWebView(const PelkWebView&) = delete;
  PelkWebView& operator=(const PelkWebView&) = delete;

  // The embedded web view, owned by this container.
  WebKitWebView* webView() const noexcept { return view_.get(); }
  WebViewCoordinator& coordinator() noexcept { return *coordinator_; }

  // Compares the appearance with the one last told to the page and sends "themeChanged" when it
  // changed. Runs on each change of the setting; callable at any time.
  void updateAppearance();

 private:
  struct LoadChain;

  void startLoadChain();
  // The web process ended on its own: the view says so over the empty page and offers Reload.
  void showPageStopped(const std::string& reason);
  void reloadAfterStop();

  const Collaborators collaborators_;
  const core::Logger log_;
  core::GObjectRef<WebKitUserContentManager> contentManager_;
  std::string osVersionText_;
  // The web application the view was made for, whose pages the stored token is for.
  std::string firstWebAppURL_;
  core::GObjectRef<WebKitWebView> view_;
  std::shared_ptr<WebKitBridgeWebView> bridgeView_;
  // After the adapter, so that it goes first and detaches the view from the bridge.
  std::unique_ptr<WebViewCoordinator> coordinator_;
  // Takes files dropped on the container before WebKit sees them.
  std::unique_ptr<FileDropOverlayView> fileDrop_;
  sigc::connection appearanceConnection_;
  // Shown over the view while its page is gone (owned by the container as its overlay).
  PageStoppedView* pageStopped_ = nullptr;
};

}  // namespace pelk
