#pragma once

#include <glib-object.h>

#include <memory>
#include <string>

#include "Pelk/Workspace/FileDropPage.h"

typedef struct _WebKitWebView WebKitWebView;

namespace pelk {

class BridgeManager;

// The page of a WebKitGTK web view, as a file drop sees it. The web view is watched weakly: once
// it is gone the page is absent.
//
// Messages go through the bridge's web view (the guarded adapter the host attached to
// `bridge`), so that the files reach only a page of the web application's origin, never one the
// view was navigated to; with no adapter attached, nothing is delivered. The hit-test runs in the
// view directly, since its value is needed: it carries nothing but the drop point, and what any
// other page answers can only name a folder in a message that page never receives.
//
// Thread-safety: main thread only.
class WebKitFileDropPage final : public FileDropPage {
 public:
  WebKitFileDropPage(std::shared_ptr<BridgeManager> bridge, WebKitWebView* view);
  ~WebKitFileDropPage() override;
  WebKitFileDropPage(const WebKitFileDropPage&) = delete;
  WebKitFileDropPage& operator=(const WebKitFileDropPage&) = delete;

  bool isPresent() const override;
  void deliver(const std::string& script) override;
  // With the view gone, the completion receives an error on a later main-loop turn.
  void evaluateHitTest(const std::string& script, HitTestCompletion completion) override;

 private:
  const std::shared_ptr<BridgeManager> bridge_;
  mutable GWeakRef view_;
};

}  // namespace pelk
