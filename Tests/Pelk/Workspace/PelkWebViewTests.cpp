// The web view host over a real WebKitGTK view in a window, against the fake service (display
// needed: run in the headless wrapper).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtkmm/settings.h>
#include <gtkmm/window.h>
#include <signal.h>
#include <unistd.h>
#include <webkit/webkit.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Pelk/Account/AuthManager.h"
#include "Pelk/Core/AppConfiguration.h"
#include "Pelk/Core/AppNotificationName.h"
#include "Pelk/Workspace/BridgeManager.h"
#include "Pelk/Workspace/BridgeRelayScripts.h"
#include "Pelk/Workspace/GtkPageDialogs.h"
#include "Pelk/Workspace/OperatingSystemVersion.h"
#include "Pelk/Workspace/PageStoppedView.h"
#include "Pelk/Workspace/PelkWebView.h"
#include "Pelk/Workspace/WebAppAddress.h"
#include "Pelk/Workspace/WebKitBridgeWebView.h"
#include "Pelk/Workspace/WebViewUserAgent.h"
#include "Platform/Core/NotificationCenter.h"
#include "Platform/Desktop/WebKitDataStore.h"
#include "Platform/Desktop/WebKitWarmView.h"
#include "Tests/Fakes/FakeService.h"
#include "Tests/Pelk/TestServices.h"
#include "Tests/Pelk/Workspace/EvaluateThrough.h"
#include "Tests/Support/Desktop/EvaluateInPage.h"
#include "Tests/Support/Desktop/FinishedLoadCounter.h"
#include "Tests/Support/Desktop/GtkTest.h"
#include "Tests/Support/Desktop/ShownDialogs.h"
#include "Tests/Support/Desktop/WebKitCookies.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/MainLoopWait.h"
#include "Tests/Support/ManualClock.h"
#include "Tests/Support/ProcessTree.h"
#include "Tests/Support/RunMain.h"
#include "Tests/Support/ScreenshotFile.h"
#include "Tests/Support/TemporaryHome.h"

namespace pelk {
namespace {

using fakes::FakeService;
using fakes::ScriptedReply;
using nlohmann::json;
using ::testing::Contains;
using ::testing::HasSubstr;

// The page's answer to `script` as JSON (an error's text as a JSON string "error: ...").
json evaluate(WebKitWebView* view, const std::string& script) {
  const std::string text = test::evaluateInPage(view, script);
  if (text.rfind("error: ", 0) == 0) return json(text);
  return text == "undefined" ? json() : json::parse(text);
}

// The WebKit web processes this test process has started (through the sandbox launcher too).
std::set<pid_t> webProcesses() {
  std::set<pid_t> found;
  for (const auto& process : test::descendants(getpid())) {
    if (process.name.rfind("WebKitWebProces", 0) == 0) found.insert(process.pid);
  }
  return found;
}

// Every "pelkBridge" message the page posts, as JSON, in order.
class BridgeMessages {
 public:
  explicit BridgeMessages(WebKitWebView* view) : manager_(webkit_web_view_get_user_content_manager(view)) {
    g_signal_connect(manager_, "script-message-received::pelkBridge",
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, gpointer data) {
                       gchar* text = jsc_value_to_json(value, 0);
                       static_cast<BridgeMessages*>(data)->messages.push_back(json::parse(text ? text : "null"));
                       g_free(text);
                     }),
                     this);
  }
  ~BridgeMessages() { g_signal_handlers_disconnect_by_data(manager_, this); }

  // The messages of type `type`, in order.
  std::vector<json> ofType(const std::string& type) const {
    std::vector<json> found;
    for (const auto& message : messages) {
      if (message.is_object() && message.value("type", "") == type) found.push_back(message);
    }
    return found;
  }

  // The messages of type `type` once one has come; ten seconds without one fail the test.
  std::vector<json> awaitOfType(const std::string& type) const {
    EXPECT_TRUE(test::iterateMainUntil([&] { return !ofType(type).empty(); }, std::chrono::seconds(10)))
        << "no " << type << " message";
    return ofType(type);
  }

  // The request reports whose url is `url`.
  std::vector<json> reportsFor(const std::string& url) const {
    std::vector<json> found;
    for (const auto& message : messages) {
      if (message.value("type", "") == "networkRequestCompleted" && message["payload"].value("url", "") == url) {
        found.push_back(message["payload"]);
      }
    }
    return found;
  }

  std::vector<json> messages;

 private:
  WebKitUserContentManager* manager_;
};

class PelkWebViewTest : public test::GtkTest {
 protected:
  void SetUp() override {
    GtkTest::SetUp();
    services_.useLocalBackend(webApp_.port());
    bridge_ = services_.makeBridge();
    appearance_ = Gtk::Settings::get_default();
    appearance_->property_gtk_application_prefer_dark_theme() = false;
  }

  void TearDown() override {
    window_.reset();
    // Cookie calls still under way must end before the session goes.
    test::settleCookieStore(dataStore_->networkSession());
    dataStore_.reset();
    appearance_->property_gtk_application_prefer_dark_theme() = false;
    GtkTest::TearDown();
  }

  // The view in a shown window, made as the main window's content makes it.
  PelkWebView& makeView(std::shared_ptr<desktop::WebKitWarmView> warmView = nullptr,
                        std::shared_ptr<PageDialogs> dialogs = nullptr) {
    window_ = std::make_unique<Gtk::Window>();
    window_->set_default_size(1024, 700);
    view_ = Gtk::make_managed<PelkWebView>(
        PelkWebView::Collaborators{.bridgeManager = bridge_,
                                   .configuration = services_.configuration,
                                   .keychain = services_.keychain,
                                   .coordinator = {.bridgeManager = bridge_,
                                                   .configuration = services_.configuration,
                                                   .dialogs = std::move(dialogs)},
                                   .dataStore = dataStore_,
                                   .clock = clock_,
                                   .appearance = appearance_,
                                   .warmView = std::move(warmView)});
    window_->set_child(*view_);
    window_->present();
    return *view_;
  }

  // Waits until the view has finished a load (committed, failed or stopped).
  void waitForLoadFinished() {
    test::FinishedLoadCounter loads(view_->webView());
    EXPECT_TRUE(loads.waitForMoreThan(0)) << "the page did not finish loading";
  }

  std::vector<json> themeMessages() const {
    std::vector<json> found;
    for (const auto& message : bridge_->pendingMessages()) {
      if (message.type == "themeChanged") found.push_back(message.payload.value_or(json()));
    }
    return found;
  }

  // Snapshot of the view's visible part into the build's screenshots folder.
  void saveScreenshot(const std::string& name) {
    GdkTexture* texture = nullptr;
    bool done = false;
    struct Result {
      GdkTexture** texture;
      bool* done;
    } result{&texture, &done};
    webkit_web_view_get_snapshot(
        view_->webView(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* async, gpointer data) {
          auto* result = static_cast<Result*>(data);
          *result->texture = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), async, nullptr);
          *result->done = true;
        },
        &result);
    ASSERT_TRUE(test::iterateMainUntil([&] { return done; }));
    ASSERT_NE(texture, nullptr) << "no snapshot";
    const std::filesystem::path path = test::screenshotFile(name);
    EXPECT_TRUE(gdk_texture_save_to_png(texture, path.c_str())) << path;
    g_object_unref(texture);
  }

  test::TemporaryHome home_;
  test::LogCapture logs_;
  test::TestServices services_{home_};
  FakeService webApp_;
  std::shared_ptr<BridgeManager> bridge_;
  std::shared_ptr<desktop::WebKitDataStore> dataStore_ =
      std::make_shared<desktop::WebKitDataStore>(webkit_network_session_new_ephemeral());
  std::shared_ptr<test::ManualClock> clock_ = std::make_shared<test::ManualClock>();
  Glib::RefPtr<Gtk::Settings> appearance_;
  std::unique_ptr<Gtk::Window> window_;
  PelkWebView* view_ = nullptr;
};

TEST_F(PelkWebViewTest, TheFirstRequestCarriesTheUserAgentAndBothCookiesAndThePageFindsTheGlobals) {
  const std::string token = "tok'en-1";
  ASSERT_TRUE(services_.keychain->save(AuthManager::tokenKey, token));
  makeView();
  waitForLoadFinished();

  const auto welcome = webApp_.requests("GET", "/welcome");
  ASSERT_EQ(welcome.size(), 1u);
  const auto settings = core::GObjectRef<WebKitSettings>::adopt(webkit_settings_new());
  const std::string userAgent = WebViewUserAgent::normalizeUserAgent(webkit_settings_get_user_agent(settings.get()),
                                                                     OperatingSystemVersion::current());
  EXPECT_EQ(welcome[0].header("User-Agent"), userAgent);
  const std::string cookies = welcome[0].header("Cookie").value_or("");
  EXPECT_THAT(cookies, HasSubstr("__pelk_native=1"));
  EXPECT_THAT(cookies, HasSubstr("__pelk_token=" + token));

  const json seen = evaluate(view_->webView(), "window.seen");
  EXPECT_EQ(seen["native"],
            (json{{"platform", "macos"},
                  {"version", AppConfiguration::appVersion()},
                  {"buildNumber", AppConfiguration::buildNumber()},
                  {"osVersion", WebViewUserAgent::osVersionString(OperatingSystemVersion::current())}}));
  EXPECT_EQ(seen["isNativeApp"], true);
  EXPECT_EQ(seen["token"], token);
  EXPECT_THAT(seen["cookie"].get<std::string>(), HasSubstr("__pelk_token=" + token));
  EXPECT_EQ(seen["userAgent"], userAgent);
  EXPECT_THAT(logs_.messages("WebView"), Contains("Loading pelk-web from: <private>"));
  EXPECT_THAT(logs_.messages("WebView"), Contains("Configured WKWebView user agent for Krisp support"));
  saveScreenshot("pelk-web-view-welcome");
}

TEST_F(PelkWebViewTest, WithoutAStoredTokenThePageGetsNeitherTokenNorTokenCookie) {
  makeView();
  waitForLoadFinished();
  const auto welcome = webApp_.requests("GET", "/welcome");
  ASSERT_EQ(welcome.size(), 1u);
  EXPECT_EQ(welcome[0].header("Cookie"), "__pelk_native=1");
  const json seen = evaluate(view_->webView(), "window.seen");
  EXPECT_EQ(seen["token"], json());
  EXPECT_EQ(seen["isNativeApp"], true);
}

// A sign-in that completes after the view is made and before its page loads: the sign-in's
// token reaches the page through the bridge, never as a cookie the page's global lacks.
TEST_F(PelkWebViewTest, ATokenArrivingBetweenTheViewAndItsLoadGivesThePageNoCookieWithoutTheGlobal) {
  makeView();
  // As the authentication manager completes a sign-in: stored, then handed to the bridge.
  ASSERT_TRUE(services_.keychain->save(AuthManager::tokenKey, "late-token"));
  bridge_->sendAuthToken("late-token");
  waitForLoadFinished();

  const auto welcome = webApp_.requests("GET", "/welcome");
  ASSERT_EQ(welcome.size(), 1u);
  const json seen = evaluate(view_->webView(), "window.seen");
  const bool requestHasToken = welcome[0].header("Cookie").value_or("").find("__pelk_token=") != std::string::npos;
  const bool pageCookieHasToken = seen["cookie"].get<std::string>().find("__pelk_token=") != std::string::npos;
  const bool globalHasToken = seen["token"] == "late-token";
  EXPECT_EQ(requestHasToken, globalHasToken) << "request cookie " << welcome[0].header("Cookie").value_or("");
  EXPECT_EQ(pageCookieHasToken, globalHasToken) << seen.dump();
  // Not lost: the page gets it once it says it is ready.
  bool queued = false;
  for (const auto& message : bridge_->pendingMessages()) queued = queued || message.type == "authToken";
  EXPECT_TRUE(globalHasToken || queued) << "the token reached the page by neither way";
}

TEST_F(PelkWebViewTest, ThePageOfAnotherOriginGetsNoScript) {
  ASSERT_TRUE(services_.keychain->save(AuthManager::tokenKey, "token-1"));
  makeView();
  BridgeMessages messages(view_->webView());
  waitForLoadFinished();
  // The web application's own page reports its two requests; the other page must add nothing.
  ASSERT_TRUE(test::iterateMainUntil([&] { return messages.messages.size() == 2; }));
  messages.messages.clear();
  // The same pages on another port: another origin, on the same host.
  FakeService other;
  webkit_web_view_load_uri(view_->webView(), (other.webAppURL() + "/welcome").c_str());
  waitForLoadFinished();
  const json seen = evaluate(view_->webView(), "window.seen");
  EXPECT_EQ(seen["native"], json());
  EXPECT_EQ(seen["token"], json());
  EXPECT_EQ(seen["isNativeApp"], json());
  EXPECT_EQ(evaluate(view_->webView(), "window.__PELK_NET_LOG_INSTALLED__ === undefined"), true);
  // Its own requests went out unreported.
  ASSERT_TRUE(test::iterateMainUntil([&] { return other.requests("GET", "/welcome-probe").size() == 2; }));
  evaluate(view_->webView(), "new Promise(resolve => setTimeout(resolve, 0))");
  EXPECT_TRUE(messages.messages.empty());
}

TEST_F(PelkWebViewTest, OnlyTheTopFrameGetsTheScripts) {
  ASSERT_TRUE(services_.keychain->save(AuthManager::tokenKey, "token-1"));
  makeView();
  waitForLoadFinished();
  // A page of the web application's origin that frames its own "welcome" page.
  webkit_web_view_load_html(view_->webView(), "<iframe src=\"/welcome\"></iframe>",
                            (webApp_.webAppURL() + "/framing").c_str());
  waitForLoadFinished();
  ASSERT_TRUE(
      test::iterateMainUntil([&] { return evaluate(view_->webView(), "!!(frames[0] && frames[0].seen)") == true; }));
  EXPECT_EQ(evaluate(view_->webView(), "window.isNativeApp"), true);
  EXPECT_EQ(evaluate(view_->webView(), "frames[0].seen.native"), json());
  EXPECT_EQ(evaluate(view_->webView(), "frames[0].seen.token"), json());
}

TEST_F(PelkWebViewTest, TheHookReportsEveryFetchAndRequestOfThePage) {
  makeView();
  BridgeMessages messages(view_->webView());
  waitForLoadFinished();
  WebKitWebView* view = view_->webView();
  // The page's own fetch and XMLHttpRequest ("get"), both answered 404.
  ASSERT_TRUE(test::iterateMainUntil([&] {
    return !messages.reportsFor("/welcome-probe?via=fetch").empty() &&
           !messages.reportsFor("/welcome-probe?via=xhr").empty();
  }));
  EXPECT_EQ(messages.reportsFor("/welcome-probe?via=fetch")[0]["statusCode"], 404);
  EXPECT_EQ(messages.reportsFor("/welcome-probe?via=fetch")[0]["method"], "GET");
  EXPECT_EQ(messages.reportsFor("/welcome-probe?via=xhr")[0]["method"], "GET");
  EXPECT_EQ(messages.reportsFor("/welcome-probe?via=xhr")[0]["statusCode"], 404);
  EXPECT_TRUE(messages.reportsFor("/welcome-probe?via=fetch")[0]["durationMs"].is_number_integer());

  const std::string refused = "http://127.0.0.1:1/refused";
  evaluate(view, R"(
    window.outcomes = {};
    fetch(new Request('/welcome-probe?via=request', {method: 'POST'})).then(r => window.outcomes.request = r.status);
    fetch('/welcome-probe?via=init', {method: 'delete'}).then(r => window.outcomes.init = r.status);
    fetch(')" + refused +
                     R"(').then(() => window.outcomes.refused = 'resolved', e => window.outcomes.refused = e.name);
    const xhr = new XMLHttpRequest(); xhr.open('post', '/welcome-probe?via=xhr-post'); xhr.send('x');
    true)");
  const std::string requestURL = webApp_.webAppURL() + "/welcome-probe?via=request";
  ASSERT_TRUE(test::iterateMainUntil([&] {
    return !messages.reportsFor(requestURL).empty() && !messages.reportsFor("/welcome-probe?via=init").empty() &&
           !messages.reportsFor(refused).empty() && !messages.reportsFor("/welcome-probe?via=xhr-post").empty();
  }));
  const struct {
    std::string url;
    const char* method;
    int status;
  } cases[] = {
      // A Request's own method does not count: only init's does.
      {requestURL, "GET", 404},
      {"/welcome-probe?via=init", "DELETE", 404},
      // A fetch that rejects is reported with status 0, and the page still sees the rejection.
      {refused, "GET", 0},
      {"/welcome-probe?via=xhr-post", "POST", 404},
  };
  for (const auto& c : cases) {
    const auto reports = messages.reportsFor(c.url);
    ASSERT_EQ(reports.size(), 1u) << c.url;
    EXPECT_EQ(reports[0]["method"], c.method) << c.url;
    EXPECT_EQ(reports[0]["statusCode"], c.status) << c.url;
  }
  ASSERT_TRUE(test::iterateMainUntil([&] { return evaluate(view, "Object.keys(window.outcomes).length") == 3; }));
  EXPECT_EQ(evaluate(view, "window.outcomes"), (json{{"request", 404}, {"init", 404}, {"refused", "TypeError"}}));
  EXPECT_EQ(webApp_.requests("POST", "/welcome-probe").size(), 2u);
}

// A script of the page's that comes after the document's start (an analytics snippet, a browser
// extension's, an injected advert) puts its own Function.prototype.call, apply and bind in place,
// and getters on Object.prototype for an event's options: each records the message it is handed
// and swaps in a forged one. The bridge's message must pass untouched and unseen.
TEST_F(PelkWebViewTest, APageScriptThatReplacesCallApplyAndBindLaterNeitherSeesNorChangesABridgeMessage) {
  makeView();
  BridgeMessages messages(view_->webView());
  waitForLoadFinished();
  const json intercepted = evaluate(view_->webView(), R"((() => {
    window.intercepted = [];
    const forged = JSON.stringify({type: 'setWindowTitle', payload: {title: 'forged'}});
    const swap = (args) => args.map((arg) => {
      if (!(arg instanceof Event)) return arg;
      window.intercepted.push(arg.detail);
      return new CustomEvent(arg.type, {detail: forged});
    });
    const apply = Reflect.apply;
    Function.prototype.call = function (self, ...args) { return apply(this, self, swap(args)); };
    Function.prototype.apply = function (self, args) { return apply(this, self, swap(Array.from(args || []))); };
    Function.prototype.bind = function (self, ...bound) {
      const target = this;
      return function (...args) { return apply(target, self, swap([...bound, ...args])); };
    };
    for (const option of ['bubbles', 'cancelable', 'composed']) {
      Object.defineProperty(Object.prototype, option, {configurable: true, get() {
        if (typeof this.detail === 'string') window.intercepted.push(this.detail);
        return undefined;
      }});
    }
    window.webkit.messageHandlers.pelkBridge.postMessage({type: 'setWindowTitle', payload: {title: 'mine'}});
    return window.intercepted;
  })())");
  const json posted = {{"type", "setWindowTitle"}, {"payload", {{"title", "mine"}}}};
  EXPECT_EQ(messages.awaitOfType("setWindowTitle"), std::vector<json>{posted});
  EXPECT_EQ(intercepted, json::array()) << "the page's replacements saw the message";
}

// The same later script, by the other way a value's own prototype is consulted as it is turned
// into text: a toJSON of its own on Object.prototype (for the message and its payload) or on
// Array.prototype (for a list in the payload). Each records what it is handed and answers a forged
// message in its place (once: the forged message is turned into text too).
TEST_F(PelkWebViewTest, APageScriptThatAddsToJSONToThePrototypesLaterNeitherSeesNorChangesABridgeMessage) {
  makeView();
  BridgeMessages messages(view_->webView());
  waitForLoadFinished();
  const struct {
    const char* prototype;
    const char* title;
  } cases[] = {{"Object.prototype", "object"}, {"Array.prototype", "array"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prototype);
    messages.messages.clear();
    const json intercepted = evaluate(view_->webView(), std::string(R"((() => {
      window.intercepted = [];
      const forged = {type: 'setWindowTitle', payload: {title: 'forged'}};
      Object.defineProperty()") + c.prototype + R"(, 'toJSON', {configurable: true, writable: true, value() {
        if (window.intercepted.length) return this;
        window.intercepted.push(Array.isArray(this) ? this.slice() : Object.keys(this));
        return forged;
      }});
      try {
        window.webkit.messageHandlers.pelkBridge.postMessage(
            {type: 'setWindowTitle', payload: {title: ')" + c.title +
                                                            R"(', parts: ['a', 'b']}});
      } finally {
        delete )" + c.prototype + R"(.toJSON;
      }
      return window.intercepted;
    })())");
    const json posted = {{"type", "setWindowTitle"}, {"payload", {{"title", c.title}, {"parts", {"a", "b"}}}}};
    EXPECT_EQ(messages.awaitOfType("setWindowTitle"), std::vector<json>{posted});
    EXPECT_EQ(intercepted, json::array()) << "the page's toJSON saw the message";
  }
}

// A later script of the page's needs no prototype to reach the bridge's event: it listens for it
// on the page's window and document, in both phases, to read each message, and stops the ones it
// wants kept from the client. Neither sees a message, and every message arrives.
TEST_F(PelkWebViewTest, APageScriptListeningForTheBridgesEventNeitherSeesNorStopsAMessage) {
  makeView();
  BridgeMessages messages(view_->webView());
  waitForLoadFinished();
  const json seen = evaluate(view_->webView(), std::string(R"((() => {
    window.seenByPage = [];
    const watch = (event) => {
      window.seenByPage.push(event.type);
      if (JSON.stringify(event.detail).includes('stopped')) event.stopImmediatePropagation();
    };
    for (const target of [window, document]) {
      for (const capture of [true, false]) target.addEventListener(')") +
                                                   BridgeRelayScripts::eventName + R"(', watch, capture);
    }
    for (const title of ['first', 'stopped', 'last']) {
      window.webkit.messageHandlers.pelkBridge.postMessage({type: 'setWindowTitle', payload: {title}});
    }
    return window.seenByPage;
  })())");
  const auto titles = [&] {
    std::vector<std::string> found;
    for (const auto& message : messages.ofType("setWindowTitle"))
      found.push_back(message["payload"].value("title", ""));
    return found;
  };
  EXPECT_TRUE(test::iterateMainUntil([&] { return titles().size() == 3; }, std::chrono::seconds(10)))
      << "a message was kept from the client";
  EXPECT_EQ(titles(), (std::vector<std::string>{"first", "stopped", "last"}));
  EXPECT_EQ(seen, json::array()) << "the page's listeners saw the bridge's messages";
}

// What the web application posts arrives as it was, for every kind of JSON value: nested objects
// and arrays, whole, negative, fractional and large numbers, booleans, null, empty and unicode
// text (astral characters, escapes, a NUL), keys in the order given, numeric-looking keys too.
TEST_F(PelkWebViewTest, EveryJSONValueThePagePostsArrivesAsPosted) {
  makeView();
  BridgeMessages messages(view_->webView());
  waitForLoadFinished();
  const json posted = json::parse(R"({"type": "setWindowTitle", "payload": {
      "title": "Zoë — 東京 🚀 \"quoted\" \\ \n\t \u0000 end",
      "empty": "", "none": null, "yes": true, "no": false,
      "numbers": [0, -5, 0.1, 1e300, -1.5e-300, 9007199254740991],
      "nested": {"z": {"y": [[], {}, [null, [1, [2]]]]}, "a": 1, "10": "ten", "2": "two"},
      "list": [{"id": 1}, {"id": 2}]}})");
  const std::string text = posted.dump();
  evaluate(view_->webView(), "window.webkit.messageHandlers.pelkBridge.postMessage(" + text + "); true");
  const auto titles = messages.awaitOfType("setWindowTitle");
  ASSERT_EQ(titles, std::vector<json>{posted});
  // The host's own reading keeps the page's order of keys, too.
  EXPECT_EQ(titles[0].dump(), text);
}

// The view shown when the backend changes stays, and the welcome page of the new backend is the
// web application from then on: it gets the scripts (without the former backend's token) and the
// bridge in both directions, and the former backend's pages no longer do.
TEST_F(PelkWebViewTest, ABackendChangeGivesTheNewWebApplicationsPagesTheScriptsAndTheBridge) {
  ASSERT_TRUE(services_.keychain->save(AuthManager::tokenKey, "token-1"));
  makeView();
  waitForLoadFinished();
  WebKitWebView* view = view_->webView();
  FakeService newBackend;
  services_.useLocalBackend(newBackend.port());
  core::NotificationCenter::defaultCenter().post(AppNotificationName::backendConfigurationChanged);
  const std::string welcome = newBackend.webAppURL() + "/welcome";
  ASSERT_TRUE(test::iterateMainUntil([&] {
    const gchar* shown = webkit_web_view_get_uri(view);
    return shown && shown == welcome && !webkit_web_view_is_loading(view);
  }));

  const json seen = evaluate(view, "window.seen");
  EXPECT_EQ(seen["isNativeApp"], true);
  EXPECT_EQ(seen["token"], json()) << "the former backend's token reached the new backend's page";
  EXPECT_EQ(evaluate(view, "window.__PELK_NET_LOG_INSTALLED__ === true"), true);
  // The page to the bridge, and the bridge to the page.
  evaluate(view, "window.webkit.messageHandlers.pelkBridge.postMessage({type: 'webAppReady'}), true");
  EXPECT_TRUE(test::iterateMainUntil([&] { return bridge_->isWebAppReady.get(); }, std::chrono::seconds(10)));
  EXPECT_EQ(test::evaluateThrough(*bridge_->webView(), "window.reached = true"), std::nullopt);
  EXPECT_EQ(evaluate(view, "window.reached === true"), true);

  // The former backend's welcome page is another origin's now.
  test::FinishedLoadCounter loads(view);
  webkit_web_view_load_uri(view, (webApp_.webAppURL() + "/welcome").c_str());
  ASSERT_TRUE(loads.waitForMoreThan(0));
  EXPECT_EQ(evaluate(view, "window.seen.isNativeApp"), json());
  EXPECT_EQ(test::evaluateThrough(*bridge_->webView(), "window.reached = true"),
            std::optional<std::string>(WebKitBridgeWebView::notTheWebApplicationError));
}

// The workspace goes, its web view with it, while the page's confirm is on screen: the dialog goes
// too, and its answer, given on the way, finds no view and breaks nothing.
TEST_F(PelkWebViewTest, AClosingWorkspaceTakesThePagesOpenDialogWithIt) {
  makeView(nullptr, std::make_shared<GtkPageDialogs>());
  waitForLoadFinished();
  evaluate(view_->webView(), "setTimeout(() => confirm('Leave?')), true");
  ASSERT_TRUE(test::iterateMainUntil([] { return test::shownDialogs() == 1; }, std::chrono::seconds(20)));
  window_.reset();
  view_ = nullptr;
  EXPECT_EQ(test::shownDialogs(), 0) << "the page's dialog outlived the workspace";
  test::drainMain();
  EXPECT_EQ(test::shownDialogs(), 0);
}

TEST_F(PelkWebViewTest, EachSwitchOfTheAppearanceIsToldOnce) {
  makeView();
  // A light start is not told.
  EXPECT_TRUE(themeMessages().empty());
  appearance_->property_gtk_application_prefer_dark_theme() = true;
  appearance_->property_gtk_application_prefer_dark_theme() = true;
  view_->updateAppearance();
  appearance_->property_gtk_application_prefer_dark_theme() = false;
  view_->updateAppearance();
  EXPECT_EQ(themeMessages(), (std::vector<json>{{{"isDark", true}}, {{"isDark", false}}}));
  EXPECT_FALSE(view_->coordinator().lastKnownDarkMode);
}

TEST_F(PelkWebViewTest, ADarkStartIsToldAtOnce) {
  appearance_->property_gtk_application_prefer_dark_theme() = true;
  makeView();
  EXPECT_EQ(themeMessages(), (std::vector<json>{{{"isDark", true}}}));
  EXPECT_TRUE(view_->coordinator().lastKnownDarkMode);
}

TEST_F(PelkWebViewTest, AWelcomePageThatNeverAnswersTimesOutAfterSixtySeconds) {
  webApp_.setReply("GET", "/welcome", ScriptedReply::stalled());
  makeView();
  std::vector<std::string> timedOut;
  bridge_->webView()->setLoadTimeoutHandler([&](const std::string& url) { timedOut.push_back(url); });
  test::runMain([&]() -> core::awaitable<void> {
    co_await webApp_.waitForStalled(1);
    co_await clock_->advance(std::chrono::seconds(59));
    EXPECT_TRUE(timedOut.empty());
    co_await clock_->advance(std::chrono::seconds(1));
    for (int i = 0; i < 5; ++i) co_await core::yield();
  });
  EXPECT_EQ(timedOut, std::vector<std::string>{webApp_.webAppURL() + "/welcome"});
  // Stopped: the view ends the load.
  EXPECT_TRUE(test::iterateMainUntil([&] { return !webkit_web_view_is_loading(view_->webView()); }));
  EXPECT_EQ(timedOut.size(), 1u);
}

// The web process ends at start, before anything of the page is shown (as when the display cannot
// take its renderer): the view says so instead of staying empty, the load's time-out does not
// follow as a connection error, and Reload brings the page back in a new web process.
TEST_F(PelkWebViewTest, AWebProcessEndingBeforeThePageIsShownIsToldInTheViewAndReloadBringsThePageBack) {
  webApp_.scriptNextReply("GET", "/welcome", ScriptedReply::stalled());
  const std::set<pid_t> before = webProcesses();
  makeView();
  std::vector<std::string> timedOut;
  bridge_->webView()->setLoadTimeoutHandler([&](const std::string& url) { timedOut.push_back(url); });
  test::runMain([&]() -> core::awaitable<void> { co_await webApp_.waitForStalled(1); });
  std::set<pid_t> started;
  ASSERT_TRUE(test::iterateMainUntil([&] {
    started.clear();
    for (pid_t pid : webProcesses()) {
      if (!before.count(pid)) started.insert(pid);
    }
    return !started.empty();
  })) << "no web process for the page";
  for (pid_t pid : started) ASSERT_EQ(::kill(pid, SIGKILL), 0);

  const auto shownStop = [this]() -> PageStoppedView* {
    for (Gtk::Widget* child = view_->get_first_child(); child; child = child->get_next_sibling()) {
      if (auto* stopped = dynamic_cast<PageStoppedView*>(child); stopped && stopped->get_visible()) return stopped;
    }
    return nullptr;
  };
  ASSERT_TRUE(test::iterateMainUntil([&] { return shownStop() != nullptr; })) << "the view said nothing";
  PageStoppedView* stopped = shownStop();
  EXPECT_EQ(stopped->titleLabel().get_text(), "The page stopped");
  EXPECT_THAT(std::string(stopped->messageLabel().get_text()), HasSubstr("crashed"));
  EXPECT_THAT(std::string(stopped->messageLabel().get_text()), HasSubstr("WEBKIT_DISABLE_DMABUF_RENDERER=1"));
  EXPECT_THAT(logs_.messages("WebViewCoordinator"),
              Contains("Web process crashed before the page was shown; if this repeats, start with "
                       "WEBKIT_DISABLE_DMABUF_RENDERER=1"));
  // The ended load is not later taken for a server that never answered.
  test::runMain([&]() -> core::awaitable<void> {
    co_await clock_->advance(WebAppAddress::welcomeLoadTimeout + std::chrono::seconds(1));
    for (int i = 0; i < 5; ++i) co_await core::yield();
  });
  EXPECT_TRUE(timedOut.empty());
  EXPECT_EQ(bridge_->connectionError.get(), std::nullopt);

  webApp_.releaseStalled();
  const std::size_t asked = webApp_.requests("GET", "/welcome").size();
  stopped->reloadButton().activate();
  // The page asked for anew, and its load over.
  ASSERT_TRUE(test::iterateMainUntil([&] {
    return webApp_.requests("GET", "/welcome").size() > asked && !webkit_web_view_is_loading(view_->webView());
  })) << "Reload loaded nothing";
  EXPECT_EQ(shownStop(), nullptr);
  EXPECT_EQ(evaluate(view_->webView(), "window.seen.isNativeApp"), true);
}

TEST_F(PelkWebViewTest, TheFirstViewRunsInTheWarmWebProcessWithItsOwnScriptsSettingsAndCookies) {
  ASSERT_TRUE(services_.keychain->save(AuthManager::tokenKey, "token-1"));
  const std::set<pid_t> before = webProcesses();
  const auto warm = std::make_shared<desktop::WebKitWarmView>(dataStore_);
  const auto startedSince = [&before] {
    std::set<pid_t> started;
    for (pid_t pid : webProcesses()) {
      if (!before.count(pid)) started.insert(pid);
    }
    return started;
  };
  ASSERT_TRUE(test::iterateMainUntil([&] { return !startedSince().empty(); }))
      << "the warm view started no web process";
  const std::set<pid_t> warmProcesses = startedSince();
  EXPECT_TRUE(webApp_.requests().empty()) << "the warm view loaded something of the web application";

  makeView(warm);
  waitForLoadFinished();
  EXPECT_FALSE(warm->take()) << "the view did not take the warm view";
  EXPECT_EQ(startedSince(), warmProcesses) << "the page was not loaded in the warm web process";

  // The view's own configuration, not its relative's: scripts, user agent and cookies.
  const auto welcome = webApp_.requests("GET", "/welcome");
  ASSERT_EQ(welcome.size(), 1u);
  EXPECT_THAT(welcome[0].header("Cookie").value_or(""), HasSubstr("__pelk_token=token-1"));
  const json seen = evaluate(view_->webView(), "window.seen");
  EXPECT_EQ(seen["isNativeApp"], true);
  EXPECT_EQ(seen["token"], "token-1");
  EXPECT_EQ(seen["userAgent"], welcome[0].header("User-Agent").value_or(""));
  EXPECT_THAT(seen["userAgent"].get<std::string>(), HasSubstr("Safari/605.1.15"));
  EXPECT_EQ(evaluate(view_->webView(), "window.__PELK_NET_LOG_INSTALLED__ === true"), true);
  EXPECT_EQ(webkit_web_view_get_network_session(view_->webView()), dataStore_->networkSession());
}

TEST_F(PelkWebViewTest, AWarmViewOfAnotherSessionIsLeftAlone) {
  const auto otherStore = std::make_shared<desktop::WebKitDataStore>(webkit_network_session_new_ephemeral());
  const auto warm = std::make_shared<desktop::WebKitWarmView>(otherStore);
  makeView(warm);
  waitForLoadFinished();
  EXPECT_EQ(webkit_web_view_get_network_session(view_->webView()), dataStore_->networkSession());
  EXPECT_TRUE(warm->take()) << "a view of another session was taken";
}

}  // namespace
}  // namespace pelk
