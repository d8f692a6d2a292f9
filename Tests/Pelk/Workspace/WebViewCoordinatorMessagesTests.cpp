// The page's bridge messages: shape, origin, and what each type does.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "Pelk/Workspace/WebViewCoordinator.h"
#include "Tests/Fakes/FakeNotificationServer.h"
#include "Tests/Pelk/Workspace/CoordinatorHarness.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/MainLoopWait.h"

namespace pelk {
namespace {

using core::awaitable;
using nlohmann::json;
using test::CoordinatorHarness;
using test::settle;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// For depth 4 it gives {"type":"webAppReady","payload":{"a":{"a":{}}}}: the outer object, two
// wrappers and the empty object. Any depth below 2 still yields two levels, because the loops do
// nothing.
std::string nested(int depth) {
  // {"type":"webAppReady","payload":{"a":{"a":...{}}}}: `depth` levels of braces in all.
  std::string body = R"({"type":"webAppReady","payload":)";
  for (int i = 2; i < depth; ++i) body += R"({"a":)";
  body += "{}";
  for (int i = 2; i < depth; ++i) body += "}";
  return body + "}";
}

class WebViewCoordinatorMessagesTest : public ::testing::Test {
 protected:
  std::vector<std::string> coordinatorLog() const { return logs_.messages("WebViewCoordinator"); }

  test::LogCapture logs_;
};

// The cases cover a type that is not a string, a value that is not an object, a missing type,
// null, a bare string, and a type only inside the payload. They also cover truncated JSON, one
// level past the bound, a depth far past it, and a handler name other than pelkBridge. Each case
// counts as malformed, with exactly one log line.
TEST_F(WebViewCoordinatorMessagesTest, RefusesEveryMalformedMessageWithOneLineAndNoEffect) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"pelkBridge", R"({"type":5})"},
      {"pelkBridge", "[1,2]"},
      {"pelkBridge", "{}"},
      {"pelkBridge", "null"},
      {"pelkBridge", R"("webAppReady")"},
      {"pelkBridge", R"({"payload":{"type":"webAppReady"}})"},
      {"pelkBridge", R"({"type":"webAppReady")"},
      {"pelkBridge", nested(WebViewCoordinator::maxMessageDepth + 1)},
      {"pelkBridge", std::string(100000, '[')},
      {"otherHandler", R"({"type":"webAppReady"})"},
  };
  for (const auto& [handler, body] : cases) {
    // A fresh harness per case keeps a previous case's readiness from leaking into the next check.
    CoordinatorHarness harness;
    logs_.clear();
    // The bindings are re-bound by reference so the coroutine lambda can name the loop's elements.
    test::runMain([&, &handler = handler, &body = body]() -> awaitable<void> {
      harness.coordinator->handleBridgeMessage(handler, body);
      // Settling lets any task the handler started run, so a second log line would show up.
      co_await settle();
    });
    // The body is cut to 80 characters, so the 100000-bracket case does not flood the failure
    // output.
    EXPECT_THAT(coordinatorLog(), ElementsAre("Invalid bridge message format")) << handler << " " << body.substr(0, 80);
    EXPECT_FALSE(harness.bridge->isWebAppReady.get()) << body.substr(0, 80);
  }
}

TEST_F(WebViewCoordinatorMessagesTest, TakesAMessageNestedAsDeepAsTheBound) {
  CoordinatorHarness harness;
  test::runMain([&]() -> awaitable<void> {
    // The bound is inclusive: a message exactly maxMessageDepth deep is accepted.
    harness.post(nested(WebViewCoordinator::maxMessageDepth));
    co_return;
  });
  EXPECT_THAT(coordinatorLog(), ElementsAre("Web app fully loaded"));
  EXPECT_TRUE(harness.bridge->isWebAppReady.get());
}

TEST_F(WebViewCoordinatorMessagesTest, UnknownTypesAreLoggedAndChangeNothing) {
  // Type names match exactly and by case, so these differ from bridgeReady and webAppReady. An
  // empty type counts as unknown, not malformed.
  for (const char* body : {R"({"type":"BridgeReady"})", R"({"type":"webappready"})", R"({"type":""})"}) {
    CoordinatorHarness harness;
    logs_.clear();
    test::runMain([&]() -> awaitable<void> {
      harness.post(body);
      co_await settle();
    });
    EXPECT_THAT(coordinatorLog(), ElementsAre("Unknown bridge message type: <private>")) << body;
    EXPECT_FALSE(harness.bridge->isBridgeReady.get()) << body;
    EXPECT_FALSE(harness.bridge->isWebAppReady.get()) << body;
  }
}

// WebKit says nothing of a message's frame or origin: what the main frame shows decides.
TEST_F(WebViewCoordinatorMessagesTest, TakesMessagesOnlyWhileTheWebApplicationIsShown) {
  const std::vector<std::pair<std::string, bool>> cases{
      {"http://127.0.0.1:4321/welcome", true},
      {"http://127.0.0.1:4321/s/1?x=2#top", true},
      {"http://127.0.0.1:4322/welcome", false},  // another port is another origin
      {"http://localhost:4321/welcome", false},
      {"https://127.0.0.1:4321/welcome", false},
      {"http://127.0.0.1.evil.test:4321/", false},
      {"about:blank", false},
      {"", false},  // nothing committed yet
  };
  for (const auto& [shown, taken] : cases) {
    CoordinatorHarness harness;
    // The harness's view reports this as its current URL when the message is checked.
    harness.view->url = shown;
    logs_.clear();
    test::runMain([&]() -> awaitable<void> {
      harness.post(R"({"type":"webAppReady"})");
      co_return;
    });
    EXPECT_EQ(harness.bridge->isWebAppReady.get(), taken) << shown;
    // Only refused cases are checked for the log line; accepted ones may log other things.
    if (!taken) {
      EXPECT_THAT(coordinatorLog(),
                  ElementsAre("Ignored a bridge message from a page that is not the web application: <private>"))
          << shown;
    }
  }
}

TEST_F(WebViewCoordinatorMessagesTest, EachTypeChangesTheBridgeAsItSays) {
  struct Case {
    std::vector<std::string> bodies;
    std::function<void(CoordinatorHarness&)> check;
    const char* name;
  };
  // Contrasting rules: a missing or non-string layout mode resets to "default", and
  // videoRoomStateChanged without a payload clears the state. An array payload for
  // activeOrgChanged clears the organisation, while an empty syncStatusChanged payload keeps the
  // previous status. A non-string clipboard text is ignored, and signOut loads the welcome page
  // with a 60-second timeout.
  const std::vector<Case> cases{
      {{R"({"type":"bridgeReady"})"},
       [](CoordinatorHarness& h) {
         EXPECT_TRUE(h.bridge->isBridgeReady.get());
         EXPECT_THAT(h.view->types(), ElementsAre("queued"));
       },
       "bridgeReady without payload flushes"},
      {{R"({"type":"webAppReady","payload":[1]})"}, [](CoordinatorHarness& h) { EXPECT_TRUE(h.bridge->isWebAppReady.get()); },
       "webAppReady"},
      {{R"({"type":"layoutModeChanged","payload":{"mode":"focus"}})"},
       [](CoordinatorHarness& h) { EXPECT_EQ(h.bridge->layoutMode.get(), "focus"); }, "layoutModeChanged"},
      {{R"({"type":"layoutModeChanged"})", R"({"type":"layoutModeChanged","payload":{"mode":3}})"},
       [](CoordinatorHarness& h) { EXPECT_EQ(h.bridge->layoutMode.get(), "default"); }, "layoutModeChanged, no mode"},
      {{R"({"type":"videoRoomStateChanged","payload":{"room":"r"}})"},
       [](CoordinatorHarness& h) { EXPECT_EQ(h.bridge->videoRoomState.get(), json({{"room", "r"}})); },
       "videoRoomStateChanged"},
      {{R"({"type":"videoRoomStateChanged","payload":{"room":"r"}})", R"({"type":"videoRoomStateChanged"})"},
       [](CoordinatorHarness& h) { EXPECT_EQ(h.bridge->videoRoomState.get(), std::nullopt); },
       "videoRoomStateChanged without payload clears"},
      {{R"({"type":"sessionStateChanged","payload":{"status":"connected"}})"},
       [](CoordinatorHarness& h) { EXPECT_EQ(h.bridge->sessionState.get(), json({{"status", "connected"}})); },
       "sessionStateChanged"},
      {{R"({"type":"activeOrgChanged","payload":{"orgId":"o1","orgSlug":"acme"}})"},
       [](CoordinatorHarness& h) {
         EXPECT_EQ(h.bridge->activeOrgId.get(), "o1");
         EXPECT_EQ(h.bridge->activeOrgSlug.get(), "acme");
       },
       "activeOrgChanged"},
      {{R"({"type":"activeOrgChanged","payload":{"orgId":"o1"}})", R"({"type":"activeOrgChanged","payload":["o2"]})"},
       [](CoordinatorHarness& h) { EXPECT_EQ(h.bridge->activeOrgId.get(), std::nullopt); },
       "an array payload is none: the organisation is cleared"},
      {{R"({"type":"syncStatusChanged","payload":{"status":"syncing"}})", R"({"type":"syncStatusChanged","payload":{}})"},
       [](CoordinatorHarness& h) { EXPECT_EQ(h.bridge->syncStatus.get(), "syncing"); }, "syncStatusChanged"},
      {{R"({"type":"documentListUpdated","payload":{"documents":[{"path":"a.md"}]}})"},
       [](CoordinatorHarness& h) { EXPECT_EQ(h.bridge->documents.get().size(), 1u); }, "documentListUpdated"},
      {{R"({"type":"copyToClipboard","payload":{"text":"hello"}})", R"({"type":"copyToClipboard","payload":{"text":1}})"},
       [](CoordinatorHarness& h) { EXPECT_THAT(h.copied, ElementsAre("hello")); }, "copyToClipboard"},
      {{R"({"type":"setWindowTitle"})", R"({"type":"setWindowTitle","payload":{"title":"Doc"}})"},
       [](CoordinatorHarness&) {}, "setWindowTitle without a window changes nothing"},
      {{R"({"type":"requestAuth"})"}, [](CoordinatorHarness& h) { EXPECT_EQ(h.refreshes, 1); }, "requestAuth"},
      {{R"({"type":"signOut"})"},
       [](CoordinatorHarness& h) {
         EXPECT_EQ(h.signOuts, 1);
         ASSERT_EQ(h.view->loads.size(), 1u);
         EXPECT_EQ(h.view->loads[0].url, "http://127.0.0.1:4321/welcome");
         EXPECT_EQ(h.view->loads[0].timeout, std::chrono::seconds(60));
       },
       "signOut"},
  };
  // Each case runs on a new harness, so the checks see only that case's bodies.
  for (const auto& c : cases) {
    CoordinatorHarness harness;
    test::runMain([&]() -> awaitable<void> {
      // This is sent before any bridgeReady, so it waits in the queue. The bridgeReady case
      // expects it to be the only message flushed to the view.
      harness.bridge->send("queued");
      for (const auto& body : c.bodies) harness.post(body);
      co_await settle();
    });
    // SCOPED_TRACE labels any failure inside check with the case's name.
    SCOPED_TRACE(c.name);
    c.check(harness);
  }
}

// Only http, https and mailto are handed to the outside opener. The app's own scheme, file,
// javascript, ssh and text that is not a URL are opened nowhere.
TEST_F(WebViewCoordinatorMessagesTest, OpensOnlyWebAndMailAddressesOutsideTheApp) {
  const std::vector<std::pair<std::string, bool>> cases{
      {"https://example.com/a?b=c", true},
      {"http://example.com", true},
      {"mailto:team@pelk.dev", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"pelk-desktop://auth?token=x", false},
      {"ssh://host", false},
      {"not a url", false},
  };
  for (const auto& [url, opened] : cases) {
    CoordinatorHarness harness;
    test::runMain([&, &url = url]() -> awaitable<void> {
      // Building the body with json keeps the URL correctly escaped whatever characters it holds.
      harness.post(json{{"type", "openExternal"}, {"payload", {{"url", url}}}}.dump());
      co_return;
    });
    EXPECT_EQ(harness.opened.size(), opened ? 1u : 0u) << url;
  }
}

// Nothing is logged while the handler runs; both lines appear only after settling, so the work
// happens in a later task. A payload of 7 counts as no payload, like a missing one.
TEST_F(WebViewCoordinatorMessagesTest, ProjectListsGoOnInATaskAfterTheHandlerHasReturned) {
  CoordinatorHarness harness;
  test::runMain([&]() -> awaitable<void> {
    harness.post(R"({"type":"syncAllProjects"})");
    harness.post(R"({"type":"projectListChanged","payload":7})");
    EXPECT_THAT(logs_.messages("BridgeManager"), IsEmpty());
    co_await settle();
  });
  EXPECT_THAT(logs_.messages("BridgeManager"), Contains("syncAllProjects: nil payload"));
  EXPECT_THAT(logs_.messages("BridgeManager"), Contains("projectListChanged: nil payload"));
}

TEST_F(WebViewCoordinatorMessagesTest, WritesTheWebLineOfTheRequestLogOnlyForAWholeReport) {
  CoordinatorHarness harness(/*networkLogging=*/true);
  test::runMain([&]() -> awaitable<void> {
    // Each of these lacks a member or has one of another type: dropped.
    harness.post(R"({"type":"networkRequestCompleted","payload":{"method":"GET","url":"u","statusCode":"200","durationMs":3}})");
    harness.post(R"({"type":"networkRequestCompleted","payload":{"method":"GET","url":"u","statusCode":200,"durationMs":3.5}})");
    harness.post(R"({"type":"networkRequestCompleted","payload":{"url":"u","statusCode":200,"durationMs":3}})");
    harness.post(
        R"({"type":"networkRequestCompleted","payload":{"method":"POST","url":"http://127.0.0.1:4321/api/x","statusCode":201.0,"durationMs":12}})");
    co_return;
  });
  const auto file = harness.networkLogger->logFileURL();
  // The file is read again on each call, because the line is written asynchronously.
  auto contents = [&] {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  };
  // The loop waits until a complete line ends in "ms)\n".
  ASSERT_TRUE(test::iterateMainUntil([&] { return contents().find("ms)\n") != std::string::npos; }));
  const std::string text = contents();
  EXPECT_NE(text.find("] [Web] POST http://127.0.0.1:4321/api/x -> 201 (12ms)\n"), std::string::npos) << text;
  // A single newline means the three incomplete reports wrote nothing.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
}

// A missing payload, a non-string title and an array payload all fall back to the default title
// with an empty body.
TEST_F(WebViewCoordinatorMessagesTest, NotificationsFromThePageFallBackToTheirDefaults) {
  CoordinatorHarness harness;
  fakes::FakeNotificationServer server({.busAddress = harness.bus.address()});
  const std::vector<std::string> bodies{
      R"({"type":"showNotification"})",
      R"({"type":"showNotification","payload":{"title":3}})",
      R"({"type":"showNotification","payload":["x"]})",
      R"({"type":"showNotification","payload":{"title":"Build","body":"Done","id":"n-1"}})",
  };
  test::runMain([&]() -> awaitable<void> {
    for (const auto& body : bodies) harness.post(body);
    co_return;
  });
  // The loop waits until all four posted notifications have reached the server.
  ASSERT_TRUE(test::iterateMainUntil([&] { return server.calls().size() == bodies.size(); }));
  // Each notification goes out over the bus on its own: their order there is not fixed.
  std::vector<std::string> posted;
  for (const auto& call : server.calls()) posted.push_back(call["summary"].get<std::string>() + ": " + call["body"].get<std::string>());
  EXPECT_THAT(posted, UnorderedElementsAre("Pelk: ", "Pelk: ", "Pelk: ", "Build: Done"));
}

}  // namespace
}  // namespace pelk
