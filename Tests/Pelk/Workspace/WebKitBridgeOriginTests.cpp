// Which page the bridge talks to, over a real WebKitGTK view that moves between two origins: the
// fake service on two ports of 127.0.0.1 (display needed: run in the headless wrapper).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <webkit/webkit.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Pelk/Account/AuthManager.h"
#include "Pelk/Workspace/BridgeManager.h"
#include "Pelk/Workspace/WebKitBridgeWebView.h"
#include "Tests/Fakes/FakeService.h"
#include "Tests/Fakes/WebAppPages.h"
#include "Tests/Pelk/Workspace/EvaluateThrough.h"
#include "Tests/Pelk/TestServices.h"
#include "Tests/Support/Desktop/EvaluateInPage.h"
#include "Tests/Support/Desktop/FinishedLoadCounter.h"
#include "Tests/Support/Desktop/GtkTest.h"
#include "Tests/Support/Desktop/ReceivedByPage.h"
#include "Tests/Support/Desktop/WebKitCookies.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/MainLoopWait.h"
#include "Tests/Support/ManualClock.h"
#include "Tests/Support/RunMain.h"
#include "Tests/Support/TemporaryHome.h"
#include "Platform/Desktop/NewWebView.h"

namespace pelk {
namespace {

using fakes::FakeService;
using fakes::ScriptedReply;
using nlohmann::json;
using test::evaluateThrough;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;

constexpr const char* recorderPath = "/bridge-recorder";

std::string recorderPage() { return *fakes::WebAppPages::page(recorderPath); }

// A loopback port that refuses connections: bound, never listening, for as long as this lives.
class RefusingPort {
 public:
  RefusingPort() : socket_(io_) {
    socket_.open(boost::asio::ip::tcp::v4());
    socket_.bind({boost::asio::ip::make_address_v4("127.0.0.1"), 0});
  }
  std::string address() const { return "http://127.0.0.1:" + std::to_string(socket_.local_endpoint().port()); }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_;
};

class WebKitBridgeOriginTest : public test::GtkTest {
 protected:
  void SetUp() override {
    GtkTest::SetUp();
    services_.useLocalBackend(webApp_.port());
    services_.loadKeychain();
    ASSERT_TRUE(services_.keychain->save(AuthManager::tokenKey, "token-1"));
    session_ = webkit_network_session_new_ephemeral();
    makeView();
  }

  void TearDown() override {
    dropView();
    // Cookies handed to the session without waiting (the bridge's token) must be stored before the
    // session goes: WebKit finishes a cookie call left behind on a session already freed.
    test::settleCookieStore(session_);
    g_object_unref(session_);
    GtkTest::TearDown();
  }


  // A fresh view with nothing loaded, in place of the current one.
  void makeView() {
    dropView();
    view_ =
        WEBKIT_WEB_VIEW(g_object_ref_sink(desktop::newWebView("network-session", session_)));
    loads_ = std::make_unique<test::FinishedLoadCounter>(view_);
  }

  void dropView() {
    if (!view_) return;
    loads_.reset();
    g_object_unref(view_);
    view_ = nullptr;
  }

  std::shared_ptr<WebKitBridgeWebView> adapter() {
    return std::make_shared<WebKitBridgeWebView>(view_, webApp_.webAppURL(), std::make_shared<test::ManualClock>());
  }

  static std::string recorderOf(const FakeService& service) { return service.webAppURL() + recorderPath; }

  // Ends once the view has finished (committed, failed or been stopped) a load that began after
  // `finishedBefore` loads had finished.
  void waitForLoad(int finishedBefore) {
    ASSERT_TRUE(loads_->waitForMoreThan(finishedBefore)) << "no load finished";
  }

  void load(const std::string& address) {
    const int before = loads_->count();
    webkit_web_view_load_uri(view_, address.c_str());
    waitForLoad(before);
  }

  void loadHTML(const std::string& html, const char* baseAddress) {
    const int before = loads_->count();
    webkit_web_view_load_html(view_, html.c_str(), baseAddress);
    waitForLoad(before);
  }

  // Holds the next request for `path` at `service`, until released.
  static void holdNext(FakeService& service, const char* path) {
    service.scriptNextReply("GET", path, ScriptedReply::stalled());
  }

  static void waitUntilHeld(const FakeService& service) {
    test::runMain([&]() -> core::awaitable<void> { co_await service.waitForStalled(1); });
  }

  // The page's answer to `script` as JSON text, or "error: ..." (straight to WebKit, no guard).
  std::string evaluate(const std::string& script) { return test::evaluateInPage(view_, script); }

  // What the recorder page in the view has received; null when the page is no recorder.
  json received() { return test::receivedByPage(view_); }

  std::vector<std::string> receivedTypes() {
    std::vector<std::string> types;
    for (const auto& message : received()) types.push_back(message.value("type", "?"));
    return types;
  }

  static std::string probe(int number) { return *BridgeManager::script("probe", json{{"n", number}}); }

  test::TemporaryHome home_;
  test::LogCapture logs_;
  FakeService webApp_;
  FakeService other_;  // another port: another origin
  test::TestServices services_{home_};
  WebKitNetworkSession* session_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::unique_ptr<test::FinishedLoadCounter> loads_;
};

TEST_F(WebKitBridgeOriginTest, ThePageOfAnotherOriginGetsNothingWhileTheWebApplicationIsStillOnItsWay) {
  const auto view = adapter();
  auto bridge = services_.makeBridge();
  bridge->setWebView(view);
  test::drainMain();

  load(recorderOf(webApp_));
  bridge->handleBridgeReady();
  test::drainMain();
  EXPECT_THAT(receivedTypes(), ElementsAre("authToken"));

  load(recorderOf(other_));
  EXPECT_EQ(view->currentURL(), recorderOf(other_));

  // Back to the web application, whose page the service holds back: the view already names the
  // web application's address while the other origin's page is the one still shown.
  holdNext(webApp_, recorderPath);
  const int before = loads_->count();
  webkit_web_view_load_uri(view_, recorderOf(webApp_).c_str());
  waitUntilHeld(webApp_);
  ASSERT_STREQ(webkit_web_view_get_uri(view_), recorderOf(webApp_).c_str());

  EXPECT_EQ(view->currentURL(), recorderOf(other_));
  bridge->send("navigate", json{{"path", "/s/1"}});
  bridge->sendAuthToken("token-2");
  test::drainMain();
  EXPECT_EQ(received(), json::array());
  std::vector<std::string> queued;
  for (const auto& message : bridge->pendingMessages()) queued.push_back(message.type);
  EXPECT_THAT(queued, ElementsAre("navigate", "authToken"));

  // Evaluated directly, as the drop overlay does, the script meets the guard in the page.
  EXPECT_EQ(evaluateThrough(*view, *BridgeManager::script("dragState", json{{"isDragging", true}})),
            WebKitBridgeWebView::notTheWebApplicationError);
  EXPECT_EQ(received(), json::array());

  // Once the web application's page has committed and announced itself, the queue goes out.
  webApp_.releaseStalled();
  waitForLoad(before);
  EXPECT_EQ(view->currentURL(), recorderOf(webApp_));
  bridge->handleBridgeReady();
  test::drainMain();
  const json messages = received();
  EXPECT_THAT(receivedTypes(), ElementsAre("navigate", "authToken", "authToken"));
  EXPECT_EQ(messages[0], (json{{"type", "navigate"}, {"payload", {{"path", "/s/1"}}}}));
  EXPECT_EQ(messages[1]["payload"]["token"], "token-2");
  EXPECT_EQ(messages[2]["payload"]["token"], "token-1");
  EXPECT_THAT(logs_.messages("BridgeManager"), Not(Contains("Bridge send failed (<private>): <private>")));
}

TEST_F(WebKitBridgeOriginTest, TheAddressIsTheCommittedPagesWhateverLoadIsUnderWay) {
  struct Case {
    const char* name;
    std::string shown;  // committed before the load; empty: a fresh view
    std::string target;
    FakeService* holder;  // the service holding the page's request
    const char* heldPath;
    bool stop;  // stopped while held, instead of released
    std::string during;
    std::string after;
  };
  webApp_.setReply("GET", "/hop", ScriptedReply::redirect(recorderOf(other_)));
  const std::string welcome = webApp_.webAppURL() + "/welcome";
  const std::vector<Case> cases = {
      {"first load", "", recorderOf(webApp_), &webApp_, recorderPath, false, "", recorderOf(webApp_)},
      {"another page of the same origin", recorderOf(webApp_), welcome, &webApp_, "/welcome", false,
       recorderOf(webApp_), welcome},
      {"redirected to another origin", recorderOf(webApp_), webApp_.webAppURL() + "/hop", &other_, recorderPath, false,
       recorderOf(webApp_), recorderOf(other_)},
      {"stopped before it committed", recorderOf(other_), recorderOf(webApp_), &webApp_, recorderPath, true,
       recorderOf(other_), recorderOf(other_)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    makeView();
    const auto view = adapter();
    if (!c.shown.empty()) load(c.shown);
    EXPECT_EQ(view->currentURL(), c.shown);

    holdNext(*c.holder, c.heldPath);
    const int before = loads_->count();
    webkit_web_view_load_uri(view_, c.target.c_str());
    waitUntilHeld(*c.holder);
    EXPECT_EQ(view->currentURL(), c.during);

    if (c.stop) {
      webkit_web_view_stop_loading(view_);
    } else {
      c.holder->releaseStalled();
    }
    waitForLoad(before);
    EXPECT_EQ(view->currentURL(), c.after);
    // A request the stop left behind must not count as held in the next case.
    c.holder->releaseStalled();
  }
}

TEST_F(WebKitBridgeOriginTest, AFailedLoadKeepsThePageItLeftAndWebKitsErrorPageRunsNothing) {
  const RefusingPort refusing;
  const std::string unreachable = refusing.address() + recorderPath;
  {
    // A host that shows no error page: the page the load set out from stays, and stays the web
    // application's.
    const auto view = adapter();
    load(recorderOf(webApp_));
    const gulong quiet = g_signal_connect(
        view_, "load-failed",
        G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer) -> gboolean { return TRUE; }),
        nullptr);
    load(unreachable);
    g_signal_handler_disconnect(view_, quiet);
    EXPECT_EQ(view->currentURL(), recorderOf(webApp_));
    EXPECT_EQ(evaluateThrough(*view, probe(1)), std::nullopt);
  }

  // WebKit's own error page commits under the failing address, but is a blank page of no origin:
  // nothing runs in it, not even when the failing address is the web application's.
  makeView();
  WebKitBridgeWebView view(view_, refusing.address(), std::make_shared<test::ManualClock>());
  const int before = loads_->count();
  webkit_web_view_load_uri(view_, unreachable.c_str());
  ASSERT_TRUE(loads_->waitForMoreThan(before + 1)) << "no error page";
  EXPECT_EQ(view.currentURL(), unreachable);
  EXPECT_EQ(evaluate("location.origin"), "\"null\"");
  EXPECT_EQ(evaluateThrough(view, probe(2)), WebKitBridgeWebView::notTheWebApplicationError);
}

TEST_F(WebKitBridgeOriginTest, SameDocumentNavigationsMoveTheAddressWithinTheOrigin) {
  const auto view = adapter();
  // History changed while the page is still loading is picked up once it has finished.
  const std::string page = recorderPage() + "<script>history.replaceState(null, '', '/during-load?step=1');</script>";
  loadHTML(page, "http://127.0.0.1:4321/start");
  EXPECT_EQ(view->currentURL(), "http://127.0.0.1:4321/during-load?step=1");

  struct Case {
    const char* script;
    const char* address;
  };
  const Case cases[] = {
      {"history.pushState(null, '', '/pushed')", "http://127.0.0.1:4321/pushed"},
      {"history.replaceState(null, '', '/replaced?q=1')", "http://127.0.0.1:4321/replaced?q=1"},
      {"location.hash = 'section'", "http://127.0.0.1:4321/replaced?q=1#section"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    evaluate(c.script);
    EXPECT_TRUE(test::iterateMainUntil([&] { return view->currentURL() == c.address; }))
        << "still " << view->currentURL();
  }
}

TEST_F(WebKitBridgeOriginTest, ACrashedWebProcessLeavesNoPageUntilTheNextCommit) {
  const auto view = adapter();
  load(recorderOf(webApp_));
  bool terminated = false;
  g_signal_connect(view_, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
                     *static_cast<bool*>(data) = true;
                   }),
                   &terminated);
  webkit_web_view_terminate_web_process(view_);
  ASSERT_TRUE(test::iterateMainUntil([&] { return terminated; }));
  g_signal_handlers_disconnect_by_data(view_, &terminated);
  EXPECT_EQ(view->currentURL(), "");

  load(recorderOf(webApp_));
  EXPECT_EQ(view->currentURL(), recorderOf(webApp_));
}

TEST_F(WebKitBridgeOriginTest, AnAdapterMadeLateWaitsForTheNextCommitUnlessTheViewRests) {
  holdNext(webApp_, recorderPath);
  const int before = loads_->count();
  webkit_web_view_load_uri(view_, recorderOf(webApp_).c_str());
  waitUntilHeld(webApp_);
  auto view = adapter();
  EXPECT_EQ(view->currentURL(), "");
  webApp_.releaseStalled();
  waitForLoad(before);
  EXPECT_EQ(view->currentURL(), recorderOf(webApp_));

  // On a view at rest, the page it shows. An adapter gone before its view leaves no handler behind.
  view = adapter();
  EXPECT_EQ(view->currentURL(), recorderOf(webApp_));
  view.reset();
  load(recorderOf(other_));
  view = adapter();
  EXPECT_EQ(view->currentURL(), recorderOf(other_));
}

TEST_F(WebKitBridgeOriginTest, ScriptsRunOnlyInAPageOfTheWebApplicationsOrigin) {
  // A page that tries to look like the web application's to whatever checks its origin.
  const std::string spoofing = recorderPage() + R"(<script>
const pretended = 'http://127.0.0.1:4321';
try { Object.defineProperty(Location.prototype, 'origin', { get: () => pretended }); } catch (e) {}
try { Object.defineProperty(location, 'origin', { get: () => pretended }); } catch (e) {}
try { Object.defineProperty(window, 'location', { value: { origin: pretended } }); } catch (e) {}
try { globalThis = { location: { origin: pretended } }; } catch (e) {}
</script>)";
  struct Case {
    const char* webApplication;
    const char* page;  // the page's base address; null: about:blank
    bool runs;
    bool spoofs = false;
  };
  const Case cases[] = {
      {"http://127.0.0.1:4321", "http://127.0.0.1:4321/bridge-recorder", true},
      {"http://127.0.0.1:4321/welcome?from=test", "http://127.0.0.1:4321/s/1", true},
      {"HTTPS://App.Example.TEST:443", "https://app.example.test/space", true},
      {"http://example.test:80/", "http://example.test/", true},
      {"http://[::1]:4321", "http://[::1]:4321/", true},
      {"http://127.0.0.1:4321", "http://127.0.0.1:4322/bridge-recorder", false},
      {"http://127.0.0.1:4321", "http://localhost:4321/bridge-recorder", false},
      {"http://127.0.0.1:4321", "https://127.0.0.1:4321/bridge-recorder", false},
      {"https://app.example.test", "https://app.example.test.evil.example/", false},
      {"http://127.0.0.1:4321", nullptr, false},
      {"not an address", "http://127.0.0.1:4321/", false},
      {"http://127.0.0.1:4321", "http://127.0.0.1:4322/", false, true},
  };
  int number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.webApplication) + " in " + (c.page ? c.page : "about:blank"));
    loadHTML(c.spoofs ? spoofing : recorderPage(), c.page);
    WebKitBridgeWebView view(view_, c.webApplication, std::make_shared<test::ManualClock>());
    const auto outcome = evaluateThrough(view, probe(++number));
    if (c.runs) {
      EXPECT_EQ(outcome, std::nullopt);
      EXPECT_EQ(received(), json::array({{{"type", "probe"}, {"payload", {{"n", number}}}}}));
    } else {
      EXPECT_EQ(outcome, WebKitBridgeWebView::notTheWebApplicationError);
      EXPECT_EQ(received(), json::array());
    }
  }

  // The wrapper stays whole around a script that ends in a line comment.
  loadHTML(recorderPage(), "http://127.0.0.1:4321/");
  WebKitBridgeWebView view(view_, "http://127.0.0.1:4321", std::make_shared<test::ManualClock>());
  EXPECT_EQ(evaluateThrough(view, probe(0) + " // delivered"), std::nullopt);
  EXPECT_THAT(receivedTypes(), ElementsAre("probe"));
}

}  // namespace
}  // namespace pelk
