#pragma once

#include <memory>

typedef struct _WebKitWebView WebKitWebView;

namespace pelk {

class BridgeManager;
class BridgeWebView;

// The delegate of the one embedded web view: it takes the page's bridge messages, answers the
// application's reload, zoom and backend-change notifications, decides which navigations stay in
// the view, become downloads or open in the browser, saves downloads, grants capture permissions
// to the service's own hosts and shows the page's dialogs. The web view host makes one per web
// view and attaches the view to it.
//
// Thread-safety: main thread only.
class WebViewCoordinator {
 public:
  struct Collaborators {
    std::shared_ptr<BridgeManager> bridgeManager;  // held strongly for the coordinator's life
  };

  explicit WebViewCoordinator(Collaborators collaborators);
  // Removes the notification observers and detaches the view from the bridge.
  ~WebViewCoordinator();
  WebViewCoordinator(const WebViewCoordinator&) = delete;
  WebViewCoordinator& operator=(const WebViewCoordinator&) = delete;

  // Takes the host's new web view (held weakly) and its bridge adapter, and connects to the view's
  // signals, its user content manager's "pelkBridge" messages among them (the host registers
  // that handler name before calling this).
  void attach(WebKitWebView* view, std::shared_ptr<BridgeWebView> bridgeView);

  // Registers the reload, zoom and backend-change observers; the host calls it once, after attach.
  void setupNotificationObservers();

  // The appearance last announced to the page ("themeChanged"); the host reads and writes it.
  bool lastKnownDarkMode = false;

 private:
  const Collaborators collaborators_;
};

}  // namespace pelk
