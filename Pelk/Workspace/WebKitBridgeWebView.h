#pragma once

#include <glib-object.h>

#include "Pelk/Workspace/BridgeWebView.h"

typedef struct _WebKitWebView WebKitWebView;

namespace pelk {

// The bridge's view of a WebKitGTK web view. The web view host makes one beside each web view
// and owns it; the web view itself is watched weakly, so once the widget is gone scripts and
// cookies go nowhere and the address is empty.
//
// Scripts run in the page's main world; cookies go to the cookie manager of the view's network
// session (shared by every view of that session).
//
// Thread-safety: main thread only; completions arrive on the main loop.
class WebKitBridgeWebView final : public BridgeWebView {
 public:
  explicit WebKitBridgeWebView(WebKitWebView* view);
  ~WebKitBridgeWebView() override;
  WebKitBridgeWebView(const WebKitBridgeWebView&) = delete;
  WebKitBridgeWebView& operator=(const WebKitBridgeWebView&) = delete;

  void evaluateScript(const std::string& script, EvaluationCompletion completion) override;
  void setCookie(const Cookie& cookie) override;
  std::string currentURL() const override;

 private:
  // A strong reference for the duration of a call, or null when the view is gone.
  WebKitWebView* lockView() const;

  mutable GWeakRef view_;
};

}  // namespace pelk
