// The bridge adapter's watch over its loads' time-out, over a real WebKitGTK view loading from
// the fake service, with time driven by the test clock (display needed: run in the headless
// wrapper).
#include <gtest/gtest.h>
#include <webkit/webkit.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "Pelk/Workspace/WebKitBridgeWebView.h"
#include "Tests/Fakes/FakeService.h"
#include "Tests/Support/Desktop/FinishedLoadCounter.h"
#include "Tests/Support/Desktop/GtkTest.h"
#include "Tests/Support/MainLoopWait.h"
#include "Tests/Support/ManualClock.h"
#include "Tests/Support/RunMain.h"
#include "Platform/Desktop/NewWebView.h"

namespace pelk {
namespace {

using fakes::FakeService;
using fakes::ScriptedReply;
using std::chrono::seconds;

constexpr auto loadTimeout = seconds(60);

class WebKitBridgeLoadTimeoutTest : public test::GtkTest {
 protected:
  void SetUp() override {
    GtkTest::SetUp();
    webApp_.setReply("GET", "/stall", ScriptedReply::stalled());
    session_ = webkit_network_session_new_ephemeral();
    view_ = WEBKIT_WEB_VIEW(g_object_ref_sink(desktop::newWebView("network-session", session_)));
    loads_ = std::make_unique<test::FinishedLoadCounter>(view_);
    adapter_ = std::make_unique<WebKitBridgeWebView>(view_, webApp_.webAppURL(), clock_);
    adapter_->setLoadTimeoutHandler([this](const std::string& url) { timedOut_.push_back(url); });
  }

  void TearDown() override {
    adapter_.reset();
    loads_.reset();
    g_object_unref(view_);
    g_object_unref(session_);
    GtkTest::TearDown();
  }

  void advance(seconds by) {
    test::runMain([&]() -> core::awaitable<void> {
      co_await clock_->advance(by);
      // The woken watch stops the view from a main-loop turn of its own.
      for (int i = 0; i < 5; ++i) co_await core::yield();
    });
  }

  void waitForStalled(std::size_t count) {
    ASSERT_TRUE(test::iterateMainUntil([&] { return webApp_.stalledCount() == count; })) << "no request held";
  }

  void waitForLoadFinished(int finishedBefore) {
    ASSERT_TRUE(loads_->waitForMoreThan(finishedBefore)) << "the load did not finish";
  }

  FakeService webApp_;
  std::shared_ptr<test::ManualClock> clock_ = std::make_shared<test::ManualClock>();
  WebKitNetworkSession* session_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::unique_ptr<test::FinishedLoadCounter> loads_;
  std::unique_ptr<WebKitBridgeWebView> adapter_;
  std::vector<std::string> timedOut_;
};

TEST_F(WebKitBridgeLoadTimeoutTest, OnlyALoadThatNeitherCommitsNorFailsInTimeIsStoppedAndReportedOnce) {
  const std::string stalled = webApp_.webAppURL() + "/stall";
  adapter_->load(stalled, loadTimeout);
  waitForStalled(1);
  advance(loadTimeout - seconds(1));
  EXPECT_TRUE(timedOut_.empty());
  advance(seconds(1));
  EXPECT_EQ(timedOut_, std::vector<std::string>{stalled});
  EXPECT_TRUE(test::iterateMainUntil([&] { return !webkit_web_view_is_loading(view_); })) << "the load went on";
  advance(loadTimeout * 2);
  EXPECT_EQ(timedOut_.size(), 1u);
}

TEST_F(WebKitBridgeLoadTimeoutTest, ALoadThatCommittedOrFailedFirstIsNotReported) {
  // A bound port that never listens refuses the connection.
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket refusing(io);
  refusing.open(boost::asio::ip::tcp::v4());
  refusing.bind({boost::asio::ip::make_address_v4("127.0.0.1"), 0});
  const std::string cases[] = {
      webApp_.webAppURL() + "/welcome",
      "http://127.0.0.1:" + std::to_string(refusing.local_endpoint().port()) + "/welcome",
  };
  for (const auto& url : cases) {
    const int before = loads_->count();
    adapter_->load(url, loadTimeout);
    waitForLoadFinished(before);
    advance(loadTimeout * 2);
    EXPECT_TRUE(timedOut_.empty()) << url;
  }
}

TEST_F(WebKitBridgeLoadTimeoutTest, ANewLoadReplacesTheWatch) {
  const std::string first = webApp_.webAppURL() + "/stall?n=1";
  const std::string second = webApp_.webAppURL() + "/stall?n=2";
  adapter_->load(first, loadTimeout);
  waitForStalled(1);
  advance(seconds(30));
  adapter_->load(second, loadTimeout);
  ASSERT_TRUE(test::iterateMainUntil([&] { return webApp_.requests("GET", "/stall?n=2").size() == 1; }));
  // The first load's time-out passes unreported; the second's is counted from its own start.
  advance(seconds(30));
  EXPECT_TRUE(timedOut_.empty());
  advance(seconds(30));
  EXPECT_EQ(timedOut_, std::vector<std::string>{second});
}

// The host asks for a second load while the view's report that the first has started is still on
// its way (a backend change just as the first page was asked for; seen on a loaded machine): that
// start then arrives after the second load was asked for, followed by the first load's
// cancellation. Neither is the second load's, whose time-out is still reported. The view's two
// late reports are given here in the order the view was seen to give them, before the main loop
// runs again.
TEST_F(WebKitBridgeLoadTimeoutTest, AnEarlierLoadsLateStartAndCancellationLeaveTheNewWatchAlone) {
  const std::string first = webApp_.webAppURL() + "/stall?n=1";
  const std::string second = webApp_.webAppURL() + "/stall?n=2";
  adapter_->load(first, loadTimeout);
  waitForStalled(1);
  adapter_->load(second, loadTimeout);
  g_signal_emit_by_name(view_, "load-changed", WEBKIT_LOAD_STARTED);
  GError* cancelled = g_error_new_literal(WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED, "Load request cancelled");
  gboolean handled = FALSE;
  g_signal_emit_by_name(view_, "load-failed", WEBKIT_LOAD_STARTED, first.c_str(), cancelled, &handled);
  g_error_free(cancelled);

  ASSERT_TRUE(test::iterateMainUntil([&] { return webApp_.requests("GET", "/stall?n=2").size() == 1; }));
  advance(loadTimeout - seconds(1));
  EXPECT_TRUE(timedOut_.empty());
  advance(seconds(1));
  EXPECT_EQ(timedOut_, std::vector<std::string>{second});
}

// The watched load is cancelled under an address other than the one it was asked for: WebKit
// names it as it parsed it (a trailing slash after the port), or by where a redirect led it. It
// still failed first, so no time-out is reported for it later.
TEST_F(WebKitBridgeLoadTimeoutTest, ALoadCancelledUnderTheAddressWebKitGaveItIsNotReported) {
  webApp_.setReply("GET", "/", ScriptedReply::stalled());
  webApp_.setReply("GET", "/moved", ScriptedReply::redirect(webApp_.webAppURL() + "/stall"));
  // How the load ends: stopped (as the user's Escape would), or, for the redirect, its new
  // address refused by the policy (as the coordinator refuses an address it opens elsewhere).
  enum class Ending { stopped, refusedRedirect };
  const struct {
    std::string url;
    Ending ending;
    const char* held;  // the request the web app holds once the load got there
  } cases[] = {
      {webApp_.webAppURL(), Ending::stopped, "/"},
      {webApp_.webAppURL() + "/moved", Ending::stopped, "/stall"},
      {webApp_.webAppURL() + "/moved", Ending::refusedRedirect, nullptr},
  };
  for (const auto& [url, ending, held] : cases) {
    const gulong policy = g_signal_connect(
        view_, "decide-policy",
        G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer refuse) -> gboolean {
          if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION || !GPOINTER_TO_INT(refuse)) return FALSE;
          WebKitNavigationAction* action =
              webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
          const std::string target = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
          if (!target.ends_with("/stall")) return FALSE;
          webkit_policy_decision_ignore(decision);
          return TRUE;
        }),
        GINT_TO_POINTER(ending == Ending::refusedRedirect));
    std::string failingURI;
    const gulong failed = g_signal_connect(
        view_, "load-failed",
        G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer into) -> gboolean {
          *static_cast<std::string*>(into) = std::string(uri ? uri : "") + " " + (error ? error->message : "");
          return FALSE;
        }),
        &failingURI);
    const int before = loads_->count();
    const std::size_t heldBefore = held ? webApp_.requests("GET", held).size() : 0;
    adapter_->load(url, loadTimeout);
    if (ending == Ending::stopped) {
      ASSERT_TRUE(test::iterateMainUntil([&] { return webApp_.requests("GET", held).size() > heldBefore; })) << url;
      webkit_web_view_stop_loading(view_);
    }
    waitForLoadFinished(before);
    g_signal_handler_disconnect(view_, policy);
    g_signal_handler_disconnect(view_, failed);
    advance(loadTimeout * 2);
    EXPECT_TRUE(timedOut_.empty()) << url << " failed as " << failingURI;
    timedOut_.clear();
  }
}

TEST_F(WebKitBridgeLoadTimeoutTest, AnAdapterThatIsGoneReportsNothing) {
  adapter_->load(webApp_.webAppURL() + "/stall", loadTimeout);
  waitForStalled(1);
  adapter_.reset();
  advance(loadTimeout * 2);
  EXPECT_TRUE(timedOut_.empty());
  EXPECT_EQ(clock_->pendingSleeps(), 0u);
}

}  // namespace
}  // namespace pelk
