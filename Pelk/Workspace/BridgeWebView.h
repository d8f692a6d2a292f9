#pragma once

#include <functional>
#include <optional>
#include <string>

#include "Platform/Core/Duration.h"

namespace pelk {

// What the native side needs of the one embedded web view: the bridge runs scripts in its page,
// stores cookies in its cookie store and asks which address its main frame shows; the window's
// commands, the retry after a connection error and a backend change load, reload and zoom it, and
// a backend change moves it to the new web application.
// The web view host owns the implementation (WebKitBridgeWebView over a WebKitWebView);
// BridgeManager holds it weakly, so a view that is gone is simply "no web view".
//
// Thread-safety: main thread only; completions arrive later on the main thread, never inline.
class BridgeWebView {
 public:
  // A session cookie: no expiry, not secure, not HTTP-only.
  struct Cookie {
    std::string name;
    std::string value;
    std::string domain;
    std::string path;
  };

  using EvaluationCompletion = std::function<void(std::optional<std::string> errorDescription)>;
  // Receives the error's description when the store could not take the cookie, nothing when it has it.
  using CookieCompletion = std::function<void(std::optional<std::string> errorDescription)>;

  virtual ~BridgeWebView() = default;

  // Evaluates `script` in the main frame, and only while that frame shows a page of the web
  // application's origin at the moment the script would run (the WebKit view checks in the page
  // itself, whatever currentURL() said when the caller looked). `completion`, when given,
  // receives the error's description when the evaluation failed or was refused, and nothing when
  // the script ran.
  virtual void evaluateScript(const std::string& script, EvaluationCompletion completion) = 0;

  // Stores `cookie` in the web view's cookie store. The store takes it in its own time: a load
  // started before `completion` runs may go out without it. `completion`, when given, runs once
  // the store has the cookie (or could not take it); nothing runs when the view is already gone.
  virtual void setCookie(const Cookie& cookie, CookieCompletion completion) = 0;

  // The absolute address of the page the main frame shows now: the committed page's, never that
  // of a load still under way (requested, redirected, or waiting for its answer). Empty before
  // the first load commits and once the page or the view is gone.
  virtual std::string currentURL() const = 0;

  // Loads `url` in the main frame. A load that has neither committed nor failed once `timeout`
  // has passed is stopped and reported to the load-time-out handler (WebKit's loads have no
  // time-out of their own); the stop itself is not reported as a failure of its own.
  virtual void load(const std::string& url, core::Duration timeout) = 0;

  // Called with the address of a load that `load` stopped for its time-out. One handler at a
  // time; an empty one removes it.
  using LoadTimeoutHandler = std::function<void(const std::string& url)>;
  virtual void setLoadTimeoutHandler(LoadTimeoutHandler handler) = 0;

  virtual void reload() = 0;

  // The web application now lives at `url` (the backend changed): from then on scripts run only
  // in pages of its origin, and its pages get from the host what the former origin's got. Called
  // before the view is sent there; a page already shown is left as it is.
  virtual void followWebApplication(const std::string& url) = 0;

  // The page's zoom factor, 1.0 at actual size.
  virtual double zoomLevel() const = 0;
  virtual void setZoomLevel(double level) = 0;
};

}  // namespace pelk
