#include "Pelk/Workspace/WebKitBridgeWebView.h"

#include <libsoup/soup.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "Pelk/Workspace/PageOrigin.h"
#include "Platform/Core/CancellationError.h"
#include "Platform/Core/GLibOwners.h"
#include "Platform/Core/MainExecutor.h"
#include "Platform/Core/URL.h"

namespace pelk {

namespace {

using ViewRef = core::GObjectRef<WebKitWebView>;
using CookieOwner = core::GOwned<SoupCookie, soup_cookie_free>;

// A strong reference to the watched view for the length of a call; empty once the view is gone.
ViewRef lockView(GWeakRef& weak) { return ViewRef::adopt(static_cast<WebKitWebView*>(g_weak_ref_get(&weak))); }

std::optional<core::URL::Origin> originOf(const std::string& address) {
  const auto url = core::URL::parse(address);
  return url ? url->origin() : std::nullopt;
}

std::string viewURI(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri ? uri : "";
}

// The origin as a JSON string literal, for the guard's comparison in the page.
std::string quotedOrigin(const std::string& webApplicationURL) {
  return nlohmann::json(PageOrigin::serialized(webApplicationURL))
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

struct WebKitBridgeWebView::Handlers {
  static void loadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<WebKitBridgeWebView*>(data);
    LoadWatch* watch = self->loadWatch_ && !self->loadWatch_->settled ? self->loadWatch_.get() : nullptr;
    if (watch && event == WEBKIT_LOAD_STARTED) watch->started = true;
    switch (event) {
      case WEBKIT_LOAD_COMMITTED:
        self->committedURL_ = viewURI(view);
        if (watch && watch->started) self->settleLoadWatch();
        break;
      case WEBKIT_LOAD_FINISHED:
        // Picks up history changes the page made while it was still loading.
        self->followSameDocumentNavigation(view);
        break;
      case WEBKIT_LOAD_REDIRECTED:
        // A cancellation after the redirect names the load by its new address.
        if (watch && watch->started) watch->addresses.push_back(viewURI(view));
        break;
      case WEBKIT_LOAD_STARTED:
        // The address of a load that has not committed names no page yet.
        break;
    }
  }

  static void addressChanged(GObject* view, GParamSpec*, gpointer data) {
    static_cast<WebKitBridgeWebView*>(data)->followSameDocumentNavigation(WEBKIT_WEB_VIEW(view));
  }

  static gboolean loadFailed(WebKitWebView*, WebKitLoadEvent, gchar* failingURI, GError* error, gpointer data) {
    auto* self = static_cast<WebKitBridgeWebView*>(data);
    const LoadWatch* watch = self->loadWatch_.get();
    if (!watch || !watch->started) return FALSE;
    // The cancellation of another address is that of a load this one replaced, reported late (and
    // its start, as late, was taken for this load's): this load goes on.
    const bool cancelled = g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED);
    if (cancelled && failingURI && std::ranges::find(watch->addresses, failingURI) == watch->addresses.end()) {
      return FALSE;
    }
    self->settleLoadWatch();
    return FALSE;  // the coordinator (or WebKit's error page) handles the failure itself
  }

  static void webProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
    auto* self = static_cast<WebKitBridgeWebView*>(data);
    self->committedURL_.clear();
    // A load under way ended with the process: what follows is the coordinator's, not a time-out.
    self->settleLoadWatch();
  }
};

WebKitBridgeWebView::WebKitBridgeWebView(WebKitWebView* view, const std::string& webApplicationURL,
                                         std::shared_ptr<core::Clock> clock)
    : clock_(std::move(clock)), quotedOrigin_(quotedOrigin(webApplicationURL)) {
  g_weak_ref_init(&view_, view);
  if (!view) return;
  // A view that already rests on a page: that page is the committed one. One with a load under
  // way gets its address from the next commit.
  if (!webkit_web_view_is_loading(view)) committedURL_ = viewURI(view);
  g_signal_connect(view, "load-changed", G_CALLBACK(Handlers::loadChanged), this);
  g_signal_connect(view, "load-failed", G_CALLBACK(Handlers::loadFailed), this);
  g_signal_connect(view, "notify::uri", G_CALLBACK(Handlers::addressChanged), this);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(Handlers::webProcessTerminated), this);
}

WebKitBridgeWebView::~WebKitBridgeWebView() {
  settleLoadWatch();
  alive_.reset();
  if (const ViewRef view = lockView(view_)) g_signal_handlers_disconnect_by_data(view.get(), this);
  g_weak_ref_clear(&view_);
}

void WebKitBridgeWebView::followSameDocumentNavigation(WebKitWebView* view) {
  // While anything loads, the view's address may be a requested or provisional one.
  if (committedURL_.empty() || webkit_web_view_is_loading(view)) return;
  std::string uri = viewURI(view);
  const auto origin = originOf(uri);
  if (origin && origin == originOf(committedURL_)) committedURL_ = std::move(uri);
}

void WebKitBridgeWebView::evaluateScript(const std::string& script, EvaluationCompletion completion) {
  const ViewRef view = lockView(view_);
  if (!view) return;
  // The newline keeps a trailing line comment of `script` from swallowing the closing brace; the
  // wrapper's own value tells whether the guard let the script run.
  const std::string guarded = "if (location.origin === " + quotedOrigin_ + ") {\n" + script + "\n;true} else false";
  // The completion travels through C; WebKit calls back exactly once, also when the view goes away
  // during the evaluation (with an error).
  auto* pending = new EvaluationCompletion(std::move(completion));
  webkit_web_view_evaluate_javascript(
      view.get(), guarded.data(), static_cast<gssize>(guarded.size()), nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<EvaluationCompletion> completion(static_cast<EvaluationCompletion*>(data));
        core::GErrorOwner error;
        const auto value = core::GObjectRef<JSCValue>::adopt(
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, error.out()));
        std::optional<std::string> description;
        if (error) {
          description = error.message();
        } else if (!value || !jsc_value_is_boolean(value.get()) || !jsc_value_to_boolean(value.get())) {
          description = notTheWebApplicationError;
        }
        if (*completion) (*completion)(std::move(description));
      },
      pending);
}

void WebKitBridgeWebView::setCookie(const Cookie& cookie, CookieCompletion completion) {
  const ViewRef view = lockView(view_);
  if (!view) return;
  WebKitNetworkSession* session = webkit_web_view_get_network_session(view.get());
  WebKitCookieManager* manager = session ? webkit_network_session_get_cookie_manager(session) : nullptr;
  if (!manager) {
    // Still answered, and later, as the store would: whoever waits for the cookie goes on without it.
    core::MainExecutor::enqueue([completion = std::move(completion)] {
      if (completion) completion(std::string("The web view has no cookie store"));
    });
    return;
  }
  // max_age -1: a session cookie. Not secure, not HTTP-only: the page reads it.
  const CookieOwner soupCookie(
      soup_cookie_new(cookie.name.c_str(), cookie.value.c_str(), cookie.domain.c_str(), cookie.path.c_str(), -1));
  // WebKit answers exactly once, on the main loop, once the network process holds the cookie.
  auto* pending = new CookieCompletion(std::move(completion));
  webkit_cookie_manager_add_cookie(
      manager, soupCookie.get(), nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<CookieCompletion> completion(static_cast<CookieCompletion*>(data));
        core::GErrorOwner error;
        const bool stored = webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, error.out());
        std::optional<std::string> description;
        if (!stored) description = std::string(error ? error.message() : "The cookie was not stored");
        if (*completion) (*completion)(std::move(description));
      },
      pending);
}

std::string WebKitBridgeWebView::currentURL() const {
  return lockView(view_) ? committedURL_ : std::string();
}

void WebKitBridgeWebView::load(const std::string& url, core::Duration timeout) {
  const ViewRef view = lockView(view_);
  if (!view) return;
  settleLoadWatch();
  auto watch = std::make_shared<LoadWatch>();
  watch->url = url;
  loadWatch_ = watch;
  webkit_web_view_load_uri(view.get(), url.c_str());
  // WebKit names the load as it parsed the address ("http://host:port" gains its "/").
  watch->addresses = {url, viewURI(view.get())};
  if (!clock_) return;
  const core::Duration deadline = clock_->now() + timeout;
  watch->timer = core::spawn(
      core::mainExecutor(),
      [clock = clock_, deadline, weakWatch = std::weak_ptr<LoadWatch>(watch), alive = std::weak_ptr<bool>(alive_),
       self = this]() -> core::awaitable<void> {
        try {
          co_await clock->sleepUntil(deadline);
        } catch (const core::CancellationError&) {
          co_return;
        }
        // The adapter and the watch are only ever changed on the main thread, where this runs.
        const auto watch = weakWatch.lock();
        if (!alive.lock() || !watch || watch->settled) co_return;
        self->loadTimedOut(*watch);
      });
}

void WebKitBridgeWebView::settleLoadWatch() {
  if (!loadWatch_) return;
  loadWatch_->settled = true;
  if (loadWatch_->timer) loadWatch_->timer->cancel();
  loadWatch_.reset();
}

void WebKitBridgeWebView::loadTimedOut(LoadWatch& watch) {
  // Settled before the stop, so the failure the stop brings is not taken for the load's own.
  const std::string url = watch.url;
  settleLoadWatch();
  if (const ViewRef view = lockView(view_)) webkit_web_view_stop_loading(view.get());
  if (loadTimeoutHandler_) {
    const LoadTimeoutHandler handler = loadTimeoutHandler_;
    handler(url);
  }
}

void WebKitBridgeWebView::setLoadTimeoutHandler(LoadTimeoutHandler handler) {
  loadTimeoutHandler_ = std::move(handler);
}

void WebKitBridgeWebView::followWebApplication(const std::string& url) {
  quotedOrigin_ = quotedOrigin(url);
  if (webApplicationHandler_) {
    const WebApplicationHandler handler = webApplicationHandler_;
    handler(url);
  }
}

void WebKitBridgeWebView::setWebApplicationHandler(WebApplicationHandler handler) {
  webApplicationHandler_ = std::move(handler);
}

void WebKitBridgeWebView::reload() {
  if (const ViewRef view = lockView(view_)) webkit_web_view_reload(view.get());
}

double WebKitBridgeWebView::zoomLevel() const {
  const ViewRef view = lockView(view_);
  return view ? webkit_web_view_get_zoom_level(view.get()) : 1.0;
}

void WebKitBridgeWebView::setZoomLevel(double level) {
  if (const ViewRef view = lockView(view_)) webkit_web_view_set_zoom_level(view.get(), level);
}

}  // namespace pelk
