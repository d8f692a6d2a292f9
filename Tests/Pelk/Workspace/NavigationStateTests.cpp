// Native navigation requests become "navigate" messages for the page, after the published fields
// change in their order.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "Pelk/Workspace/BridgeManager.h"
#include "Pelk/Workspace/NavigationState.h"
#include "Platform/Core/Task.h"
#include "Tests/Pelk/TestServices.h"
#include "Tests/Pelk/Workspace/RecordingWebView.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/RunMain.h"
#include "Tests/Support/TemporaryHome.h"

namespace pelk {
namespace {

using core::awaitable;
using nlohmann::json;
using ::testing::ElementsAre;

// One row of the table: name labels the instance, request is the call made on the state, path is
// the page path expected in the "navigate" payload, and logLine is the only line expected under
// the NavigationState log category.
struct NavigationCase {
  const char* name;
  std::function<void(NavigationState&)> request;
  const char* path;
  const char* logLine;
};

// Lets gtest print a parameter by its name instead of its raw bytes when a case fails.
void PrintTo(const NavigationCase& c, std::ostream* out) { *out << c.name; }

class NavigationStateTest : public ::testing::TestWithParam<NavigationCase> {
 protected:
  test::TemporaryHome home_;
  test::LogCapture logs_;
  // Built from home_, so home_ must be declared before it, since members are initialized in
  // declaration order.
  test::TestServices services_{home_};
};

TEST_P(NavigationStateTest, ChangesTheFieldsInOrderThenSendsThePathToThePage) {
  const NavigationCase& c = GetParam();
  services_.settings->set("backendTarget", "local");
  services_.settings->set("devServerPort", 4321);
  auto view = std::make_shared<test::RecordingWebView>("http://127.0.0.1:4321/welcome");
  std::vector<std::string> changes;
  test::runMain([&]() -> awaitable<void> {
    auto bridge = services_.makeBridge();
    NavigationState state({.bridge = bridge});
    EXPECT_EQ(state.viewMode.get(), NavigationState::ViewMode::home);
    EXPECT_EQ(state.currentSpaceSlug.get(), std::nullopt);
    // Each slot copies the field name and appends it to changes by reference; the outer lambda
    // returns before any slot runs, so field cannot be captured by reference.
    const auto record = [&](const char* field) { return [&changes, field] { changes.push_back(field); }; };
    state.currentOrgSlug.willChange().connect(record("org"));
    state.currentSpaceSlug.willChange().connect(record("space"));
    state.currentSpaceName.willChange().connect(record("name"));
    state.viewMode.willChange().connect(record("mode"));
    // A page that announced itself: what is sent now reaches it at once.
    bridge->setWebView(view);
    // Five yields give the queued main-loop work a chance to run before the next step.
    for (int i = 0; i < 5; ++i) co_await core::yield();
    bridge->handleBridgeReady();
    for (int i = 0; i < 5; ++i) co_await core::yield();
    // Counts the scripts already run in the view, so the check below sees exactly the one navigate
    // script added by the request.
    const std::size_t scriptsBefore = view->scripts.size();
    // Connected after the willChange slots; at that moment the script count must still be
    // scriptsBefore, which proves the message is sent only after the last field changed.
    state.viewMode.didChange().connect([&](NavigationState::ViewMode) {
      // The page hears of it only after the last field changed.
      changes.push_back(view->scripts.size() == scriptsBefore ? "mode set, nothing sent" : "sent too early");
    });

    c.request(state);
    for (int i = 0; i < 5; ++i) co_await core::yield();
    EXPECT_EQ(view->scripts.size(), scriptsBefore + 1);
    // Guards against calling back() on an empty message list when nothing was sent.
    if (!view->scripts.empty()) {
      EXPECT_EQ(view->messages().back(), (json{{"type", "navigate"}, {"payload", {{"path", c.path}}}}));
    }

    EXPECT_EQ(state.viewMode.get(), NavigationState::ViewMode::workspace);
    EXPECT_EQ(state.currentOrgSlug.get(), "acme");
    EXPECT_EQ(state.currentSpaceSlug.get(), "road map");
    EXPECT_EQ(state.currentSpaceName.get(), "Road Map");
  });
  // The four willChange signals fire in the order org, space, name, mode, and mode's didChange
  // comes last, before anything is sent.
  EXPECT_THAT(changes, ElementsAre("org", "space", "name", "mode", "mode set, nothing sent"));
  EXPECT_THAT(logs_.messages("NavigationState"), ElementsAre(c.logLine));
}

// The last argument names each instance after its case, for example
// Requests/NavigationStateTest.ChangesTheFieldsInOrderThenSendsThePathToThePage/navigateToSpace.
INSTANTIATE_TEST_SUITE_P(
    Requests, NavigationStateTest,
    ::testing::Values(
        // Slugs go in unescaped: the page resolves them.
        NavigationCase{"navigateToSpace", [](NavigationState& s) { s.navigateToSpace("acme", "road map", "Road Map"); },
                       "/spaces/acme/road map/workspace", "Navigating to space: <private>"},
        NavigationCase{"joinSession", [](NavigationState& s) { s.joinSession("acme", "road map", "s-42", "Road Map"); },
                       "/spaces/acme/road map/workspace/s-42?join=true", "Joining session: <private>"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pelk
