/*
 * Presents a weakly held WebKit view to file drops. The page counts as present while the weak
 * reference still yields the view. Deliveries go through the bridge manager's current web view
 * with no completion. Hit tests run directly in the WebKit view and answer with a string, an empty
 * optional or an error.
 */
#include "Pelk/Workspace/WebKitFileDropPage.h"

#include <webkit/webkit.h>

#include <utility>

#include "Pelk/Workspace/BridgeManager.h"
#include "Platform/Core/GLibOwners.h"
#include "Platform/Core/MainExecutor.h"

namespace pelk {

namespace {

using ViewRef = core::GObjectRef<WebKitWebView>;

// g_weak_ref_get returns a new reference, or null once the view is finalized; adopting it keeps
// the count balanced.
ViewRef lockView(GWeakRef& weak) { return ViewRef::adopt(static_cast<WebKitWebView*>(g_weak_ref_get(&weak))); }

}  // namespace

WebKitFileDropPage::WebKitFileDropPage(std::shared_ptr<BridgeManager> bridge, WebKitWebView* view)
    : bridge_(std::move(bridge)) {
  g_weak_ref_init(&view_, view);
}

WebKitFileDropPage::~WebKitFileDropPage() { g_weak_ref_clear(&view_); }

bool WebKitFileDropPage::isPresent() const { return static_cast<bool>(lockView(view_)); }

void WebKitFileDropPage::deliver(const std::string& script) {
  // The view must still exist and the bridge must hold a web view; otherwise the script is dropped
  // without any report.
  if (!isPresent()) return;
  if (const auto view = bridge_->webView()) view->evaluateScript(script, nullptr);
}

void WebKitFileDropPage::evaluateHitTest(const std::string& script, HitTestCompletion completion) {
  const ViewRef view = lockView(view_);
  if (!view) {
    // The error arrives on a later turn, never from inside this call.
    core::MainExecutor::enqueue([completion = std::move(completion)] {
      completion(EvaluationError{"The web view is gone"});
    });
    return;
  }
  // The completion travels through C; WebKit calls back exactly once, also when the view goes away
  // during the evaluation (with an error).
  auto* pending = new HitTestCompletion(std::move(completion));
  webkit_web_view_evaluate_javascript(
      view.get(), script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        // Taking the heap completion back into a unique_ptr frees it on every path through the
        // callback.
        std::unique_ptr<HitTestCompletion> completion(static_cast<HitTestCompletion*>(data));
        core::GErrorOwner error;
        const auto value = core::GObjectRef<JSCValue>::adopt(
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, error.out()));
        // A result that is not a string gives an empty optional rather than an error.
        if (error) {
          (*completion)(EvaluationError{error.message()});
        } else if (value && jsc_value_is_string(value.get())) {
          (*completion)(std::optional<std::string>(core::GChars(jsc_value_to_string(value.get())).string()));
        } else {
          (*completion)(std::optional<std::string>());
        }
      },
      pending);
}

}  // namespace pelk
