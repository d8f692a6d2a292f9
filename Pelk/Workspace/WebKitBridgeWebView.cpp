#include "Pelk/Workspace/WebKitBridgeWebView.h"

#include <libsoup/soup.h>
#include <webkit/webkit.h>

#include <memory>
#include <utility>

namespace pelk {

WebKitBridgeWebView::WebKitBridgeWebView(WebKitWebView* view) { g_weak_ref_init(&view_, view); }

WebKitBridgeWebView::~WebKitBridgeWebView() { g_weak_ref_clear(&view_); }

WebKitWebView* WebKitBridgeWebView::lockView() const {
  return static_cast<WebKitWebView*>(g_weak_ref_get(&view_));
}

void WebKitBridgeWebView::evaluateScript(const std::string& script, EvaluationCompletion completion) {
  WebKitWebView* view = lockView();
  if (!view) return;
  // The completion travels through C; WebKit calls back exactly once, also when the view goes away
  // during the evaluation (with an error).
  auto* pending = new EvaluationCompletion(std::move(completion));
  webkit_web_view_evaluate_javascript(
      view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<EvaluationCompletion> completion(static_cast<EvaluationCompletion*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value) g_object_unref(value);
        std::optional<std::string> description;
        if (error) {
          description = error->message;
          g_error_free(error);
        }
        if (*completion) (*completion)(std::move(description));
      },
      pending);
  g_object_unref(view);
}

void WebKitBridgeWebView::setCookie(const Cookie& cookie) {
  WebKitWebView* view = lockView();
  if (!view) return;
  WebKitNetworkSession* session = webkit_web_view_get_network_session(view);
  WebKitCookieManager* manager = session ? webkit_network_session_get_cookie_manager(session) : nullptr;
  if (manager) {
    // max_age -1: a session cookie. Not secure, not HTTP-only: the page reads it.
    SoupCookie* soupCookie =
        soup_cookie_new(cookie.name.c_str(), cookie.value.c_str(), cookie.domain.c_str(), cookie.path.c_str(), -1);
    webkit_cookie_manager_add_cookie(manager, soupCookie, nullptr, nullptr, nullptr);
    soup_cookie_free(soupCookie);
  }
  g_object_unref(view);
}

std::string WebKitBridgeWebView::currentURL() const {
  WebKitWebView* view = lockView();
  if (!view) return {};
  const char* uri = webkit_web_view_get_uri(view);
  std::string result = uri ? uri : "";
  g_object_unref(view);
  return result;
}

}  // namespace pelk
