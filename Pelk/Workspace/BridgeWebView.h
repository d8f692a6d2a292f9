#pragma once

#include <functional>
#include <optional>
#include <string>

namespace pelk {

// What the bridge needs of the one embedded web view: running a script in its page, storing a
// cookie in its cookie store, and knowing which address its main frame shows. The web view host
// owns the implementation (WebKitBridgeWebView over a WebKitWebView); BridgeManager holds it
// weakly, so a view that is gone is simply "no web view".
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

  virtual ~BridgeWebView() = default;

  // Evaluates `script` in the main frame, and only while that frame shows a page of the web
  // application's origin at the moment the script would run (the WebKit view checks in the page
  // itself, whatever currentURL() said when the caller looked). `completion`, when given,
  // receives the error's description when the evaluation failed or was refused, and nothing when
  // the script ran.
  virtual void evaluateScript(const std::string& script, EvaluationCompletion completion) = 0;

  // Stores `cookie` in the web view's cookie store, without waiting for the store.
  virtual void setCookie(const Cookie& cookie) = 0;

  // The absolute address of the page the main frame shows now: the committed page's, never that
  // of a load still under way (requested, redirected, or waiting for its answer). Empty before
  // the first load commits and once the page or the view is gone.
  virtual std::string currentURL() const = 0;
};

}  // namespace pelk
