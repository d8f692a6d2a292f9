#pragma once

#include <glib-object.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Pelk/Workspace/BridgeWebView.h"
#include "Platform/Core/Clock.h"
#include "Platform/Core/Task.h"

typedef struct _WebKitWebView WebKitWebView;

namespace pelk {

// The bridge's view of a WebKitGTK web view. The web view host makes one beside each web view,
// before the view's first load, and owns it; the web view itself is watched weakly, so once the
// widget is gone scripts and cookies go nowhere and the address is empty.
//
// The address is the committed page's, followed from the view's load events: WebKit's own "uri"
// already names an address whose load has only been requested (or is still being redirected),
// while the main frame still shows the page before it. Same-document navigations (fragments,
// history.pushState) are followed once the view has nothing loading, and only within the
// committed page's origin, which they cannot change. A load that fails or is stopped before it
// commits leaves the address as it was; WebKit's own error page, when the host lets it show,
// commits under the failing address (it is a blank page of no origin, so the guard below runs
// nothing in it); a crashed web process empties the address until the next commit. One instant is
// beyond the load events' reach: a load requested by the host just as the web process commits the
// previous one is named instead of it. The guard covers that instant too.
//
// Every script is wrapped so that it does nothing unless the main frame's `location.origin` is
// the web application's origin at the moment it runs; the page can change neither that value nor
// the comparison. The web application's origin is the one the adapter was made with until
// followWebApplication() names another; the host's handler for that change gives the new
// origin's pages what the host gave the former's (its user scripts name one origin).
//
// A load started through load() is watched on the given clock: when it has neither committed nor
// failed once its time-out has passed, the view stops it and the load-time-out handler is told,
// once. A load that commits or fails first is not reported; a new load() replaces the watch (the
// earlier load is not reported either), and so does the adapter's end. The view may report the
// earlier load's start and cancellation only after the new load was asked for: a cancellation
// counts as the watched load's failure only under one of the watched load's own addresses (as
// asked, as WebKit spelled it, or where a redirect led it).
//
// Scripts run in the page's main world; cookies go to the cookie manager of the view's network
// session (shared by every view of that session).
//
// Thread-safety: main thread only; completions arrive on the main loop.
class WebKitBridgeWebView final : public BridgeWebView {
 public:
  // `webApplicationURL`: the web application's address; its origin (scheme, host and port) is the
  // one scripts may run in. An address without an origin lets no script run. `clock` times loads.
  WebKitBridgeWebView(WebKitWebView* view, const std::string& webApplicationURL, std::shared_ptr<core::Clock> clock);
  ~WebKitBridgeWebView() override;
  WebKitBridgeWebView(const WebKitBridgeWebView&) = delete;
  WebKitBridgeWebView& operator=(const WebKitBridgeWebView&) = delete;

  // The completion also receives an error's description when the guard kept the script from
  // running (the page was not the web application's). The script's own result is not kept.
  void evaluateScript(const std::string& script, EvaluationCompletion completion) override;
  void setCookie(const Cookie& cookie, CookieCompletion completion) override;
  // The committed page's address (see the class comment).
  std::string currentURL() const override;
  // Starts the load and watches its time-out (see the class comment).
  void load(const std::string& url, core::Duration timeout) override;
  void setLoadTimeoutHandler(LoadTimeoutHandler handler) override;
  void reload() override;
  // Takes the new origin for the guard, then runs the web-application handler (see the class
  // comment).
  void followWebApplication(const std::string& url) override;
  // Called with the web application's new address when it moves, before anything is loaded there.
  // One handler at a time; an empty one removes it.
  using WebApplicationHandler = std::function<void(const std::string& url)>;
  void setWebApplicationHandler(WebApplicationHandler handler);
  double zoomLevel() const override;
  void setZoomLevel(double level) override;

  // The description the completion receives when the guard kept a script from running.
  static constexpr const char* notTheWebApplicationError = "The page is not the web application's; nothing was run";

 private:
  // The view's signal handlers, in the source file (they name WebKit's own types).
  struct Handlers;
  friend struct Handlers;

  // Takes the view's address as the committed one when the view has nothing loading and the
  // address stays within the committed page's origin.
  void followSameDocumentNavigation(WebKitWebView* view);

  // The watch over the latest load(); shared with the task that waits for its time-out, which
  // only reads it on the main thread.
  struct LoadWatch {
    std::string url;
    // Every address the load goes by: as asked, as WebKit spelled it, and where redirects led it.
    std::vector<std::string> addresses;
    bool started = false;  // the view began this load (events before it belong to an earlier one)
    bool settled = false;  // committed, failed, replaced, timed out, or the adapter is gone
    std::optional<core::Task<void>> timer;
  };
  void settleLoadWatch();
  void loadTimedOut(LoadWatch& watch);

  mutable GWeakRef view_;
  const std::shared_ptr<core::Clock> clock_;
  std::shared_ptr<LoadWatch> loadWatch_;
  // Expires with the adapter, so a timer that wakes after it touches nothing.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  // A JSON string literal of the web application's origin as the page writes it.
  std::string quotedOrigin_;
  std::string committedURL_;
  LoadTimeoutHandler loadTimeoutHandler_;
  WebApplicationHandler webApplicationHandler_;
};

}  // namespace pelk
