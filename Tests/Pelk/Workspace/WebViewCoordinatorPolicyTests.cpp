// The coordinator's decisions over a recording web view: hosts, navigations, responses, load
// errors, zoom and the application's notifications, capture permission, teardown.
#include <gio/gio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <webkit/webkit.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Pelk/Core/AppNotificationName.h"
#include "Pelk/Workspace/WebViewCoordinator.h"
#include "Tests/Pelk/Workspace/CoordinatorHarness.h"
#include "Tests/Support/LogCapture.h"

namespace pelk {
namespace {

using core::awaitable;
using test::CoordinatorHarness;
using test::settle;
using Decision = WebViewCoordinator::PolicyDecision;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(WebViewCoordinatorHostTest, AllowsTheServicesHostsAndWhatLiesBelowThemOnly) {
  const std::vector<std::pair<const char*, bool>> cases{
      {"localhost", true},
      {"127.0.0.1", true},
      {"app.pelk.dev", true},
      {"APP.Pelk.Dev", true},
      {"app.pelk.dev.", true},
      {"eu.app.pelk.dev", true},
      {"dev.pelk.dev", true},
      {"clerk.pelk.dev", true},
      {"accounts.dev.pelk.dev", true},
      {"localhost.attacker.net", false},
      {"app.pelk.dev.attacker.net", false},
      {"evilapp.pelk.dev", false},
      {"my-localhost", false},
      {"127.0.0.10", false},
      {"pelk.dev", false},
      {"example.com", false},
      {"", false},
  };
  for (const auto& [host, allowed] : cases) EXPECT_EQ(WebViewCoordinator::isAllowedHost(host), allowed) << host;
}

// Only HTTP responses can become downloads. A Content-Disposition beginning with "attachment", in
// any case, makes one, and "inline" does not. With no header, a MIME type the view cannot show
// makes one.
TEST(WebViewCoordinatorHostTest, ResponsesBecomeDownloadsWhenAttachedOrNotShowable) {
  struct Case {
    WebViewCoordinator::NavigationResponse response;
    bool download;
  };
  const std::vector<Case> cases{
      {{.isHTTP = true, .contentDisposition = "ATTACHMENT; filename=\"a.pdf\"", .canShowMIMEType = true}, true},
      {{.isHTTP = true, .contentDisposition = "attachment", .canShowMIMEType = true}, true},
      {{.isHTTP = true, .contentDisposition = "inline; filename=\"a.pdf\"", .canShowMIMEType = true}, false},
      {{.isHTTP = true, .contentDisposition = std::nullopt, .canShowMIMEType = true}, false},
      {{.isHTTP = true, .contentDisposition = std::nullopt, .canShowMIMEType = false}, true},
      {{.isHTTP = false, .contentDisposition = "attachment", .canShowMIMEType = true}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WebViewCoordinator::shouldDownload(c.response), c.download)
        << c.response.contentDisposition.value_or("none") << " http=" << c.response.isHTTP;
  }
}

// Known GLib and WebKit failures map to the connection screen's codes. Both WebKit's and GIO's
// cancellation map to `cancelled`. Codes with no mapping come back unchanged, which is why the
// domain decides between WebKit's internal error and the transport error.
TEST(WebViewCoordinatorHostTest, MapsLoadErrorsToTheCodesOfTheConnectionScreen) {
  struct Case {
    GQuark domain;
    int code;
    long mapped;
  };
  const std::vector<Case> cases{
      {G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, WebViewCoordinator::cannotConnectToHost},
      {G_IO_ERROR, G_IO_ERROR_HOST_UNREACHABLE, WebViewCoordinator::cannotConnectToHost},
      {G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, WebViewCoordinator::cannotFindHost},
      {G_RESOLVER_ERROR, G_RESOLVER_ERROR_TEMPORARY_FAILURE, WebViewCoordinator::cannotFindHost},
      {G_IO_ERROR, G_IO_ERROR_TIMED_OUT, WebViewCoordinator::timedOut},
      {G_IO_ERROR, G_IO_ERROR_NETWORK_UNREACHABLE, WebViewCoordinator::notConnectedToInternet},
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED, WebViewCoordinator::cancelled},
      {G_IO_ERROR, G_IO_ERROR_CANCELLED, WebViewCoordinator::cancelled},
      {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE,
       WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE},
      {G_RESOLVER_ERROR, G_RESOLVER_ERROR_INTERNAL, G_RESOLVER_ERROR_INTERNAL},
      // What WebKit reports when it could not hand the load to its network process, and the
      // network's own transport error, which shares its number.
      {g_quark_from_static_string("WebKitErrorDomain"), 300, WebViewCoordinator::webKitInternalError},
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_TRANSPORT, WEBKIT_NETWORK_ERROR_TRANSPORT},
  };
  for (const auto& c : cases) {
    // g_quark_to_string names the domain in a failure message.
    EXPECT_EQ(WebViewCoordinator::loadErrorCode(c.domain, c.code), c.mapped) << g_quark_to_string(c.domain) << " " << c.code;
  }
}

TEST(WebViewCoordinatorHostTest, ZoomStepsStayWithinASaneRange) {
  // Both steps clamp: one step in from 4.95 stops at maximumZoom, and one step out from 0.3 or
  // from the minimum stays at minimumZoom. An unclamped step adds 0.1.
  EXPECT_DOUBLE_EQ(WebViewCoordinator::zoomedIn(4.95), WebViewCoordinator::maximumZoom);
  EXPECT_DOUBLE_EQ(WebViewCoordinator::zoomedOut(0.3), WebViewCoordinator::minimumZoom);
  EXPECT_DOUBLE_EQ(WebViewCoordinator::zoomedOut(WebViewCoordinator::minimumZoom), WebViewCoordinator::minimumZoom);
  EXPECT_NEAR(WebViewCoordinator::zoomedIn(1.0), 1.1, 1e-9);
}

class WebViewCoordinatorPolicyTest : public ::testing::Test {
 protected:
  std::vector<std::string> coordinatorLog() const { return logs_.messages("WebViewCoordinator"); }

  test::LogCapture logs_;
  CoordinatorHarness harness_;
};

TEST_F(WebViewCoordinatorPolicyTest, LinksToOtherHostsOpenInTheBrowserOnly) {
  struct Case {
    WebViewCoordinator::NavigationAction action;
    Decision decision;
    bool opened;
  };
  // Empty URLs, allowed hosts and loads not started by a link stay in the view. A link to another
  // host is cancelled and opened outside only in a browser scheme. mailto stays allowed and is not
  // opened. A requested download becomes `download` whatever the host.
  const std::vector<Case> cases{
      {{.url = "", .isLinkActivation = true}, Decision::allow, false},
      {{.url = "https://app.pelk.dev/s/1", .isLinkActivation = true}, Decision::allow, false},
      {{.url = "http://127.0.0.1:4321/other", .isLinkActivation = true}, Decision::allow, false},
      {{.url = "https://example.com/a", .isLinkActivation = true}, Decision::cancel, true},
      {{.url = "http://localhost.attacker.net/", .isLinkActivation = true}, Decision::cancel, true},
      // Script-driven and other loads stay in the view, whatever the host.
      {{.url = "https://example.com/a", .isLinkActivation = false}, Decision::allow, false},
      // A link to another host in a scheme the browser does not take is cancelled and opened nowhere.
      {{.url = "ftp://files.example.com/a", .isLinkActivation = true}, Decision::cancel, false},
      {{.url = "mailto:team@pelk.dev", .isLinkActivation = true}, Decision::allow, false},
      {{.url = "https://example.com/f.zip", .isLinkActivation = true, .shouldPerformDownload = true}, Decision::download,
       false},
  };
  test::runMain([&]() -> awaitable<void> {
    for (const auto& c : cases) {
      // This is cleared per case, so each case counts only its own openings.
      harness_.opened.clear();
      // Streaming the URL labels the failing case.
      EXPECT_EQ(harness_.coordinator->decideNavigationActionPolicy(c.action), c.decision) << c.action.url;
      EXPECT_EQ(harness_.opened.size(), c.opened ? 1u : 0u) << c.action.url;
    }
    co_return;
  });
}

TEST_F(WebViewCoordinatorPolicyTest, NewWindowsOpenInTheBrowserForWebAndMailAddressesOnly) {
  test::runMain([&]() -> awaitable<void> {
    // Only http(s) and mailto reach the opener, even the app's own host, and in the order given.
    // file, javascript and the empty string are dropped.
    for (const char* url : {"https://app.pelk.dev/s/1", "https://example.com/", "mailto:a@b.dev", "file:///etc/passwd",
                            "javascript:alert(1)", ""}) {
      harness_.coordinator->openNewWindowExternally(url);
    }
    co_return;
  });
  EXPECT_THAT(harness_.opened, ElementsAre("https://app.pelk.dev/s/1", "https://example.com/", "mailto:a@b.dev"));
}

// This is the screen's text for the web application at port 4321: the address it could not reach
// and how to start the server.
const std::string connectionErrorText =
    "Could not connect to http://127.0.0.1:4321\n\nMake sure the dev server is running:\n\ncd pelk-web && npm run dev";

// Every other code than WebKit's internal error, whether or not the host can load the page again.
TEST_F(WebViewCoordinatorPolicyTest, ConnectionFailuresBeforeAnyContentShowTheConnectionScreen) {
  // The four network codes show the screen; cancellation, 102 and the transport error do not. No
  // case triggers a load again, whether or not a handler is set.
  const std::vector<std::pair<long, bool>> cases{
      {WebViewCoordinator::cannotConnectToHost, true}, {WebViewCoordinator::cannotFindHost, true},
      {WebViewCoordinator::timedOut, true},            {WebViewCoordinator::notConnectedToInternet, true},
      {WebViewCoordinator::cancelled, false},          {102, false},
      {WEBKIT_NETWORK_ERROR_TRANSPORT, false},
  };
  int loadsAgain = 0;
  for (const bool canLoadAgain : {false, true}) {
    for (const auto& [code, shown] : cases) {
      logs_.clear();
      test::runMain([&, code = code]() -> awaitable<void> {
        // This alternates between no handler and a counting one, showing the handler's presence
        // does not change the outcome.
        harness_.coordinator->setLoadAgainHandler(canLoadAgain ? std::function<void()>([&] { ++loadsAgain; })
                                                               : nullptr);
        // The fixture's harness is shared across iterations, so the previous case's screen is
        // cleared first.
        harness_.bridge->connectionError.set(std::nullopt);
        harness_.coordinator->provisionalNavigationFailed("failed", code);
        // Set from a task of its own, not at once.
        EXPECT_EQ(harness_.bridge->connectionError.get(), std::nullopt);
        co_await settle();
        // Five seconds is enough for any delayed reload or screen to fire.
        co_await harness_.clock->advance(std::chrono::seconds(5));
        co_await settle();
      });
      EXPECT_EQ(harness_.bridge->connectionError.get(), shown ? std::optional(connectionErrorText) : std::nullopt)
          << code;
      // There is exactly one line per failure, with the code in decimal.
      EXPECT_THAT(coordinatorLog(),
                  ElementsAre("Provisional navigation failed: <private> (code: " + std::to_string(code) + ")"));
    }
  }
  EXPECT_EQ(loadsAgain, 0);
}

// WebKit fails the load it could not hand to its network process, as it reports it: the failure,
// then the load's end.
void failInternally(WebViewCoordinator& coordinator) {
  // The calls follow the order in which WebKit reports the internal failure: start, failure, then
  // finish.
  coordinator.navigationStarted();
  coordinator.provisionalNavigationFailed("WebKit encountered an internal error",
                                          WebViewCoordinator::webKitInternalError);
  coordinator.navigationFinished("http://127.0.0.1:4321/welcome");
}

// A load of the page that WebKit commits and finishes.
void finishALoad(WebViewCoordinator& coordinator) {
  coordinator.navigationStarted();
  coordinator.navigationFinished("http://127.0.0.1:4321/welcome");
}

// The first internal failure schedules one load again after loadAgainPause, reported in the log in
// milliseconds. A second internal failure, with no finished load between, gets no retry and shows
// the screen.
TEST_F(WebViewCoordinatorPolicyTest, WebKitsInternalErrorLoadsThePageAgainOnceAfterAPauseThenShowsTheConnectionScreen) {
  int loadsAgain = 0;
  test::runMain([&]() -> awaitable<void> {
    harness_.coordinator->setLoadAgainHandler([&] { ++loadsAgain; });
    failInternally(*harness_.coordinator);
    co_await settle();
    // At one millisecond short of the pause nothing has fired, so the timer is not early.
    co_await harness_.clock->advance(WebViewCoordinator::loadAgainPause - std::chrono::milliseconds(1));
    co_await settle();
    EXPECT_EQ(loadsAgain, 0) << "loaded again before the pause was over";
    co_await harness_.clock->advance(std::chrono::milliseconds(1));
    co_await settle();
    EXPECT_EQ(loadsAgain, 1);
    // While the retry is pending or running, no screen is shown.
    EXPECT_EQ(harness_.bridge->connectionError.get(), std::nullopt);

    // That load fails the same way: no third, the connection-error screen with its Retry.
    failInternally(*harness_.coordinator);
    co_await settle();
    // Ten seconds is enough for a second retry, if one were scheduled, to fire.
    co_await harness_.clock->advance(std::chrono::seconds(10));
    co_await settle();
  });
  EXPECT_EQ(loadsAgain, 1);
  EXPECT_EQ(harness_.bridge->connectionError.get(), connectionErrorText);
  EXPECT_THAT(
      coordinatorLog(),
      ElementsAre("Provisional navigation failed: <private> (code: -300)",
                  "WebKit failed the page's load itself; loading it again in 1000 ms", "Navigation finished: <private>",
                  "Provisional navigation failed: <private> (code: -300)", "Navigation finished: <private>"));
}

// A finished load between failures gives the retry back, so each of the three rounds gets exactly
// one.
TEST_F(WebViewCoordinatorPolicyTest, ALoadThatFinishesGivesTheLoadAgainBack) {
  int loadsAgain = 0;
  test::runMain([&]() -> awaitable<void> {
    harness_.coordinator->setLoadAgainHandler([&] { ++loadsAgain; });
    for (int round = 1; round <= 3; ++round) {
      failInternally(*harness_.coordinator);
      // Advancing by exactly the pause fires the retry.
      co_await harness_.clock->advance(WebViewCoordinator::loadAgainPause);
      co_await settle();
      EXPECT_EQ(loadsAgain, round);
      finishALoad(*harness_.coordinator);
    }
  });
  EXPECT_EQ(harness_.bridge->connectionError.get(), std::nullopt);
}

// What may come during the pause: the load again is dropped, and the next failure has one of its
// own (but where the coordinator went).
TEST(WebViewCoordinatorLoadAgainTest,
     ALoadAgainInItsPauseIsDroppedByAFinishedLoadTheWebProcessEndingOrTheCoordinatorGoing) {
  struct Case {
    const char* what;
    std::function<void(test::CoordinatorHarness&)> meanwhile;
    std::vector<std::string> pagesStopped;  // what the web-process-ended handler was told
  };
  const std::vector<Case> cases{
      {"a load of the user's finished",
       [](test::CoordinatorHarness& harness) { finishALoad(*harness.coordinator); },
       {}},
      {"the web process ended",
       [](test::CoordinatorHarness& harness) { harness.coordinator->webProcessEnded("crashed"); },
       {"crashed"}},
      {"the coordinator went", [](test::CoordinatorHarness& harness) { harness.coordinator.reset(); }, {}},
  };
  for (const Case& c : cases) {
    test::CoordinatorHarness harness;
    int loadsAgain = 0;
    std::vector<std::string> pagesStopped;
    test::runMain([&]() -> awaitable<void> {
      harness.coordinator->setLoadAgainHandler([&] { ++loadsAgain; });
      harness.coordinator->setWebProcessEndedHandler(
          [&](const std::string& reason) { pagesStopped.push_back(reason); });
      failInternally(*harness.coordinator);
      // Half the pause passes before the interruption, so the retry is still pending when it
      // comes.
      co_await harness.clock->advance(WebViewCoordinator::loadAgainPause / 2);
      c.meanwhile(harness);
      // Twice the pause is well past the dropped retry's time.
      co_await harness.clock->advance(WebViewCoordinator::loadAgainPause * 2);
      co_await settle();
      EXPECT_EQ(loadsAgain, 0) << c.what;
      // With the coordinator gone there is nothing left to fail again.
      if (!harness.coordinator) co_return;
      // A new internal failure after the interruption schedules a retry of its own.
      failInternally(*harness.coordinator);
      co_await harness.clock->advance(WebViewCoordinator::loadAgainPause);
      co_await settle();
      EXPECT_EQ(loadsAgain, 1) << c.what;
    });
    // No screen is expected in any case, because the second failure's retry was still available.
    EXPECT_EQ(harness.bridge->connectionError.get(), std::nullopt) << c.what;
    EXPECT_EQ(pagesStopped, c.pagesStopped) << c.what;
  }
}

TEST_F(WebViewCoordinatorPolicyTest, OurOwnLoadsTimingOutShowTheConnectionScreen) {
  // The coordinator installs this handler on the view when it is built.
  ASSERT_TRUE(harness_.view->loadTimeoutHandler);
  test::runMain([&]() -> awaitable<void> {
    // A timeout of the coordinator's own load is reported as failure code -1001 and shows the
    // screen.
    harness_.view->loadTimeoutHandler("http://127.0.0.1:4321/welcome");
    co_await settle();
  });
  EXPECT_THAT(coordinatorLog(), ElementsAre("Provisional navigation failed: <private> (code: -1001)"));
  EXPECT_TRUE(harness_.bridge->connectionError.get().has_value());
}

TEST_F(WebViewCoordinatorPolicyTest, ZoomAndReloadFollowTheApplicationsNotifications) {
  // Each batch runs in its own runMain and settles, so the checks that follow see its effects.
  auto post = [&](std::string_view name, int times) {
    test::runMain([&]() -> awaitable<void> {
      for (int i = 0; i < times; ++i) harness_.center.post(name);
      co_await settle();
    });
  };
  // Not observed before the host asks for it.
  post(AppNotificationName::zoomIn, 1);
  EXPECT_DOUBLE_EQ(harness_.view->zoom, 1.0);

  test::runMain([&]() -> awaitable<void> {
    harness_.coordinator->setupNotificationObservers();
    co_return;
  });
  // Three steps from 1.0 give 1.1, 1.2, 1.3. The log prints the value with six decimals.
  post(AppNotificationName::zoomIn, 3);
  EXPECT_NEAR(harness_.view->zoom, 1.3, 1e-9);
  post(AppNotificationName::resetZoom, 1);
  EXPECT_EQ(harness_.view->zoom, 1.0);
  // Five steps down from the reset 1.0 give 0.5.
  post(AppNotificationName::zoomOut, 5);
  EXPECT_NEAR(harness_.view->zoom, 0.5, 1e-9);
  // Ten more would go below zero; the zoom stops at minimumZoom.
  post(AppNotificationName::zoomOut, 10);
  EXPECT_EQ(harness_.view->zoom, WebViewCoordinator::minimumZoom);
  post(AppNotificationName::reloadWebView, 2);
  EXPECT_EQ(harness_.view->reloads, 2);
  EXPECT_THAT(coordinatorLog(), Contains("Zoomed in to 1.300000"));
  EXPECT_THAT(coordinatorLog(), Contains("Reset zoom to 1.0"));
  EXPECT_THAT(coordinatorLog(), Contains("Reloaded web view"));

  test::runMain([&]() -> awaitable<void> {
    harness_.coordinator->removeNotificationObservers();
    co_return;
  });
  // With the observers removed, the reload is ignored and the count stays at 2.
  post(AppNotificationName::reloadWebView, 1);
  EXPECT_EQ(harness_.view->reloads, 2);
}

TEST_F(WebViewCoordinatorPolicyTest, ABackendChangeSetsTheNativeCookieForTheNewHostThenLoadsItsWelcomePage) {
  test::runMain([&]() -> awaitable<void> {
    harness_.coordinator->setupNotificationObservers();
    // The new port is read when the notification arrives, so it becomes the new base URL.
    harness_.services.settings->set("devServerPort", 4400);
    harness_.center.post(AppNotificationName::backendConfigurationChanged);
    co_await settle();
    // The store has not confirmed the cookie yet: nothing may load.
    EXPECT_THAT(harness_.view->loads, IsEmpty());
    // This completes the pending cookie request; only then does the welcome page load.
    harness_.view->completeCookies();
    co_await settle();
  });
  // The view follows the new web application before anything is stored or loaded for it.
  ASSERT_EQ(harness_.view->followed.size(), 1u);
  EXPECT_EQ(harness_.view->followed[0].url, "http://127.0.0.1:4400");
  // `followed` records how many cookies and loads existed when the view switched, so both zeros
  // show the switch came first.
  EXPECT_EQ(harness_.view->followed[0].cookiesBefore, 0u);
  EXPECT_EQ(harness_.view->followed[0].loadsBefore, 0u);
  ASSERT_EQ(harness_.view->cookies.size(), 1u);
  EXPECT_EQ(harness_.view->cookies[0].name, "__pelk_native");
  EXPECT_EQ(harness_.view->cookies[0].value, "1");
  EXPECT_EQ(harness_.view->cookies[0].domain, "127.0.0.1");
  EXPECT_EQ(harness_.view->cookies[0].path, "/");
  ASSERT_EQ(harness_.view->loads.size(), 1u);
  EXPECT_EQ(harness_.view->loads[0].url, "http://127.0.0.1:4400/welcome");
  EXPECT_EQ(harness_.view->loads[0].timeout, std::chrono::seconds(60));
  EXPECT_THAT(coordinatorLog(), ElementsAre("Backend switched, loading: <private>"));
}

TEST_F(WebViewCoordinatorPolicyTest, ABackendChangeLoadsAfterAFailedCookieAndNotAfterTheCoordinatorIsGone) {
  test::runMain([&]() -> awaitable<void> {
    harness_.coordinator->setupNotificationObservers();
    harness_.center.post(AppNotificationName::backendConfigurationChanged);
    co_await settle();
    // A refused cookie is logged under its name, and the load still goes ahead.
    harness_.view->completeCookies("the store refused it");
    co_await settle();
    EXPECT_EQ(harness_.view->loads.size(), 1u);

    harness_.center.post(AppNotificationName::backendConfigurationChanged);
    co_await settle();
    harness_.coordinator->removeNotificationObservers();
    // The coordinator is destroyed while the second cookie is pending, so that completion must
    // load nothing.
    harness_.coordinator.reset();
    harness_.view->completeCookies();
    co_await settle();
  });
  EXPECT_EQ(harness_.view->loads.size(), 1u) << "a coordinator that is gone loads nothing";
  EXPECT_THAT(coordinatorLog(), ElementsAre("Failed to set cookie __pelk_native: <private>",
                                            "Backend switched, loading: <private>"));
}

TEST_F(WebViewCoordinatorPolicyTest, OnlyTheLatestOfTwoBackendChangesLoadsItsWelcomePage) {
  test::runMain([&]() -> awaitable<void> {
    harness_.coordinator->setupNotificationObservers();
    harness_.services.settings->set("devServerPort", 4400);
    harness_.center.post(AppNotificationName::backendConfigurationChanged);
    co_await settle();
    harness_.services.settings->set("devServerPort", 4500);
    harness_.center.post(AppNotificationName::backendConfigurationChanged);
    // Two changes leave two cookie requests pending.
    co_await settle();
    // Both cookies are confirmed, oldest first: the backend the user left must not be asked for
    // its page on the way to the new one.
    harness_.view->completeCookies();
    co_await settle();
  });
  ASSERT_EQ(harness_.view->cookies.size(), 2u);
  ASSERT_EQ(harness_.view->loads.size(), 1u);
  EXPECT_EQ(harness_.view->loads[0].url, "http://127.0.0.1:4500/welcome");
}

TEST_F(WebViewCoordinatorPolicyTest, ABackendChangeWithoutAWebViewDoesNothing) {
  test::runMain([&]() -> awaitable<void> {
    harness_.coordinator->setupNotificationObservers();
    // With the view gone, neither notification may act or log anything.
    harness_.view.reset();  // the host's view is gone
    harness_.center.post(AppNotificationName::backendConfigurationChanged);
    harness_.center.post(AppNotificationName::zoomIn);
    co_await settle();
  });
  EXPECT_THAT(coordinatorLog(), IsEmpty());
}

TEST_F(WebViewCoordinatorPolicyTest, GrantsCaptureToTheServicesHostsAndAsksForOthers) {
  using Permission = WebViewCoordinator::PermissionDecision;
  test::runMain([&]() -> awaitable<void> {
    // Allowed hosts are granted capture, and each grant is logged. Any other host, the empty host
    // included, gets `ask` and no log line.
    EXPECT_EQ(harness_.coordinator->decideMediaCapturePermission("app.pelk.dev", "camera"), Permission::grant);
    EXPECT_EQ(harness_.coordinator->decideMediaCapturePermission("127.0.0.1", "microphone"), Permission::grant);
    EXPECT_EQ(harness_.coordinator->decideMediaCapturePermission("localhost.attacker.net", "camera"), Permission::ask);
    EXPECT_EQ(harness_.coordinator->decideMediaCapturePermission("", "camera"), Permission::ask);
    co_return;
  });
  EXPECT_THAT(coordinatorLog(), ElementsAre("Auto-granting <private> permission for <private>",
                                            "Auto-granting <private> permission for <private>"));
}

TEST_F(WebViewCoordinatorPolicyTest, TeardownDetachesTheBridgesViewOnlyWhileItIsStillItsOwn) {
  test::runMain([&]() -> awaitable<void> {
    harness_.coordinator->setupNotificationObservers();
    // The harness's coordinator attached its view to the bridge; marking the bridge ready shows
    // that view is held.
    harness_.bridge->handleBridgeReady();
    EXPECT_EQ(harness_.bridge->webView(), harness_.view);
    // Destroying the coordinator detaches the view, clears readiness and removes its observers.
    harness_.coordinator.reset();
    co_await settle();
    EXPECT_EQ(harness_.bridge->webView(), nullptr);
    EXPECT_FALSE(harness_.bridge->isBridgeReady.get());
    // The observers went with it.
    harness_.center.post(AppNotificationName::reloadWebView);
    co_await settle();
    EXPECT_EQ(harness_.view->reloads, 0);

    // A new workspace attached its view before the old coordinator went: the new view stays.
    auto first = std::make_unique<WebViewCoordinator>(harness_.collaborators());
    // Two coordinators share the bridge. The later attach wins, and the earlier one's teardown
    // must leave the newer view in place.
    first->attach(nullptr, harness_.view);
    auto newer = std::make_shared<test::RecordingWebView>("http://127.0.0.1:4321/welcome");
    auto second = std::make_unique<WebViewCoordinator>(harness_.collaborators());
    second->attach(nullptr, newer);
    first.reset();
    co_await settle();
    EXPECT_EQ(harness_.bridge->webView(), newer);
    // The second coordinator is destroyed inside the loop, so its teardown tasks run before the
    // harness goes.
    second.reset();
    co_await settle();
  });
}

}  // namespace
}  // namespace pelk
