// The bridge over a real WebKitGTK web view (display needed: run in the headless wrapper).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libsoup/soup.h>
#include <webkit/webkit.h>

#include <memory>
#include <string>
#include <vector>

#include "Pelk/Account/AuthManager.h"
#include "Pelk/Core/KeychainService.h"
#include "Pelk/Workspace/BridgeManager.h"
#include "Pelk/Workspace/WebKitBridgeWebView.h"
#include "Platform/Core/SettingsStore.h"
#include "Platform/Core/Task.h"
#include "Platform/Core/TaskContinuation.h"
#include "Tests/Pelk/TestServices.h"
#include "Tests/Support/Desktop/GtkTest.h"
#include "Tests/Support/Services/InMemorySecretStore.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/ManualClock.h"
#include "Tests/Support/RunMain.h"
#include "Tests/Support/TemporaryHome.h"
#include "Platform/Desktop/NewWebView.h"

namespace pelk {
namespace {

using core::awaitable;
using nlohmann::json;
using ::testing::Contains;
using ::testing::ElementsAre;

// The page is loaded under this URL, so its origin is the adapter's base URL and the port that
// SetUp stores as devServerPort.
constexpr const char* pageURL = "http://127.0.0.1:4321/welcome";

// The web application's side of the bridge, reduced to a recorder; "explode" makes it throw.
constexpr const char* pageHTML = R"(<html><body><script>
window.received = [];
window.__PELK_BRIDGE__ = {
  receiveFromNative(message) {
    window.received.push(message);
    if (message.type === 'explode') throw new Error('boom');
  }
};
</script></body></html>)";

// Suspends until the view's next load-changed signal reports WEBKIT_LOAD_FINISHED. The caller
// starts the load first and awaits afterwards; the events arrive later through the main loop, so
// connecting here is early enough.
awaitable<void> loadFinished(WebKitWebView* view) {
  co_await core::withContinuation<void>([view](core::TaskContinuation<void> continuation) {
    // The signal carries only a gpointer, so the continuation moves to the heap. The handler takes
    // it back and frees it. If the load never finishes, the coroutine is never resumed.
    auto* pending = new core::TaskContinuation<void>(std::move(continuation));
    // The unary plus turns the captureless lambda into a plain function pointer, which is what
    // G_CALLBACK casts.
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* source, WebKitLoadEvent event, gpointer data) {
                       // Earlier events such as started or committed leave the handler connected
                       // and the continuation alone.
                       if (event != WEBKIT_LOAD_FINISHED) return;
                       // The handler is disconnected before the continuation is freed, so a later
                       // load on this view cannot reach freed memory. The match is by the same
                       // data pointer.
                       g_signal_handlers_disconnect_by_data(source, data);
                       std::unique_ptr<core::TaskContinuation<void>> continuation(
                           static_cast<core::TaskContinuation<void>*>(data));
                       // The continuation resumes once; the unique_ptr then destroys it when the
                       // handler returns.
                       continuation->resume();
                     }),
                     pending);
  });
}

// The page's answer to `script` as JSON text.
// Takes the literal itself: a std::string built inside a co_await operand would be destroyed twice.
awaitable<std::string> evaluate(WebKitWebView* view, const char* script) {
  // The -1 length means the script is NUL-terminated. The three nullptrs mean no world name, no
  // source URI and no cancellable.
  co_return co_await core::withContinuation<std::string>([&](core::TaskContinuation<std::string> continuation) {
    webkit_web_view_evaluate_javascript(
        view, script, -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          // The callback owns the heap continuation from here, whether evaluation succeeded or
          // failed.
          std::unique_ptr<core::TaskContinuation<std::string>> continuation(
              static_cast<core::TaskContinuation<std::string>*>(data));
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
          std::string text;
          // A failed evaluation, for example a script that throws, becomes text starting with
          // "error: " instead of failing the test. Callers then compare it like any other answer.
          if (error) {
            text = std::string("error: ") + error->message;
            g_error_free(error);
          } else {
            // With indent 0 the JSON is compact, and strings come back quoted. That is why the
            // token is compared as "\"token-1\"" and why the stringified type list below is parsed
            // twice. A null result becomes "null".
            gchar* serialized = jsc_value_to_json(value, 0);
            text = serialized ? serialized : "null";
            g_free(serialized);
            // The value is released only on this path; on error none was returned.
            g_object_unref(value);
          }
          continuation->resume(std::move(text));
        },
        new core::TaskContinuation<std::string>(std::move(continuation)));
  });
}

// "name=value" of every cookie the session would send to `uri`.
awaitable<std::vector<std::string>> cookiesFor(WebKitWebView* view, const char* uri) {
  // This is the cookie manager of the ephemeral session the fixture gave the view, so only this
  // test's cookies are in it.
  WebKitCookieManager* manager = webkit_network_session_get_cookie_manager(webkit_web_view_get_network_session(view));
  co_return co_await core::withContinuation<std::vector<std::string>>(
      [&](core::TaskContinuation<std::vector<std::string>> continuation) {
        webkit_cookie_manager_get_cookies(
            manager, uri, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
              std::unique_ptr<core::TaskContinuation<std::vector<std::string>>> continuation(
                  static_cast<core::TaskContinuation<std::vector<std::string>>*>(data));
              // Errors are ignored: a failed lookup gives a null list, and the caller sees an
              // empty vector.
              GList* cookies = webkit_cookie_manager_get_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, nullptr);
              std::vector<std::string> names;
              for (GList* item = cookies; item; item = item->next) {
                auto* cookie = static_cast<SoupCookie*>(item->data);
                // The "name=value" form is what the cookie assertion matches against.
                names.push_back(std::string(soup_cookie_get_name(cookie)) + "=" + soup_cookie_get_value(cookie));
              }
              // The list owns its cookies; each is freed with soup_cookie_free along with the
              // list.
              g_list_free_full(cookies, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
              continuation->resume(std::move(names));
            },
            new core::TaskContinuation<std::vector<std::string>>(std::move(continuation)));
      });
}

// Members are built in declaration order, so home_ exists before services_ is built from it. The
// view is created per test in SetUp.
class WebKitBridgeWebViewTest : public ::testing::Test {
 protected:
  // This runs once for the suite; without a display every test fails here with "no display".
  static void SetUpTestSuite() { ASSERT_TRUE(test::initGtk()) << "no display"; }

  void SetUp() override {
    services_.settings->set("backendTarget", "local");
    services_.settings->set("devServerPort", 4321);
    // The token is stored before any bridge exists. The first test expects it to reach the page as
    // an authToken message and as a cookie.
    ASSERT_TRUE(services_.keychain->save(AuthManager::tokenKey, "token-1"));
    // An ephemeral session keeps its cookies in memory, so each test starts with none.
    session_ = webkit_network_session_new_ephemeral();
    // g_object_ref_sink takes the floating reference. The fixture then holds one reference, which
    // TearDown releases unless a test already did.
    view_ = WEBKIT_WEB_VIEW(g_object_ref_sink(desktop::newWebView("network-session", session_)));
  }

  void TearDown() override {
    // The null check is there because the second test releases the view itself and clears view_.
    if (view_) g_object_unref(view_);
    g_object_unref(session_);
  }

  test::TemporaryHome home_;
  test::LogCapture logs_;
  test::TestServices services_{home_};
  WebKitNetworkSession* session_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

TEST_F(WebKitBridgeWebViewTest, TheQueuedMessagesAndTheTokenReachTheRealPageInOrder) {
  // The adapter wraps the real view with the web application's base URL. Its clock is manual and
  // is never advanced here.
  auto adapter = std::make_shared<WebKitBridgeWebView>(view_, "http://127.0.0.1:4321", std::make_shared<test::ManualClock>());
  test::runMain([&]() -> awaitable<void> {
    auto bridge = services_.makeBridge();
    // Both messages are sent while the bridge has no web view, so they wait in its queue. They are
    // expected first on the page, in this order.
    bridge->send("navigate", json{{"path", "/s/1"}});
    bridge->send("themeChanged", json{{"isDark", true}});

    webkit_web_view_load_html(view_, pageHTML, pageURL);
    co_await loadFinished(view_);
    EXPECT_EQ(adapter->currentURL(), pageURL);

    // The three yields give any task started by setWebView a turn before the bridge is marked
    // ready and flushes its queue.
    bridge->setWebView(adapter);
    for (int i = 0; i < 3; ++i) co_await core::yield();
    bridge->handleBridgeReady();
    // The token goes out from a task of its own; the page has it once the script ran.
    std::string received;
    // Each evaluation is a round trip to the web process, which gives the token's task time to
    // run. After 100 tries without authToken, the order assertion fails.
    for (int attempt = 0; attempt < 100; ++attempt) {
      received = co_await evaluate(view_, "JSON.stringify(window.received.map(m => m.type))");
      if (received.find("authToken") != std::string::npos) break;
    }
    // The outer parse undoes jsc_value_to_json's quoting of the string that JSON.stringify built.
    // The inner parse yields the array.
    EXPECT_EQ(json::parse(json::parse(received).get<std::string>()),
              json::array({"navigate", "themeChanged", "authToken"}));
    // Index 2 holds authToken, because the order was just asserted.
    const std::string token = co_await evaluate(view_, "window.received[2].payload.token");
    EXPECT_EQ(token, "\"token-1\"");
    const std::string dark = co_await evaluate(view_, "window.received[1].payload.isDark");
    EXPECT_EQ(dark, "true");

    // The trailing slash asks for cookies sent to the root path of the web application's origin.
    const auto cookies = co_await cookiesFor(view_, "http://127.0.0.1:4321/");
    EXPECT_THAT(cookies, Contains("__pelk_token=token-1"));

    // An error thrown by the page is reported by the evaluation and logged, not retried.
    bridge->send("explode");
    std::string count;
    // evaluate returns JSON text, so the count is compared with the string "4".
    for (int attempt = 0; attempt < 100 && count != "4"; ++attempt) count = co_await evaluate(view_, "window.received.length");
    // These yields let the failed evaluation's callback reach the log before runMain returns.
    for (int i = 0; i < 20; ++i) co_await core::yield();
  });
  // The reason and the error are masked as "<private>" in the log.
  EXPECT_THAT(logs_.messages("BridgeManager"), Contains("Bridge send failed (<private>): <private>"));
}

TEST_F(WebKitBridgeWebViewTest, AWebViewThatIsGoneTakesNothing) {
  auto adapter = std::make_shared<WebKitBridgeWebView>(view_, "http://127.0.0.1:4321", std::make_shared<test::ManualClock>());
  // This releases the fixture's reference and clears view_ so TearDown does not release it again.
  // From here the adapter must behave as if the view were gone.
  g_object_unref(view_);
  view_ = nullptr;
  bool called = false;
  // Neither callback may run, neither at once nor later.
  adapter->evaluateScript("1", [&](std::optional<std::string>) { called = true; });
  adapter->setCookie({.name = "a", .value = "b", .domain = "127.0.0.1", .path = "/"},
                    [&](std::optional<std::string>) { called = true; });
  // With no view there is no URL, and an empty string is expected instead.
  EXPECT_EQ(adapter->currentURL(), "");
  // Pending main-loop work runs first, so a deferred callback would have fired before `called` is
  // checked.
  test::drainMain();
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace pelk
