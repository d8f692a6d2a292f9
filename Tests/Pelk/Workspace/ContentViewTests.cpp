// The main window's content over the real bridge and authentication manager (keychain in
// memory), with stand-in children, in a window on the headless wrapper's display. Each screen is
// saved as a screenshot in the build's screenshots folder.
#include <gtest/gtest.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Pelk/Account/AuthManager.h"
#include "Pelk/Core/BrandAnimations.h"
#include "Pelk/Core/Spring.h"
#include "Pelk/Workspace/BrandedLoadingView.h"
#include "Pelk/Workspace/BridgeManager.h"
#include "Pelk/Workspace/ConnectionErrorView.h"
#include "Pelk/Workspace/ContentView.h"
#include "Pelk/Workspace/FileNode.h"
#include "Pelk/Workspace/PulsingBrandMark.h"
#include "Pelk/Workspace/WindowStateManager.h"
#include "Platform/Core/Duration.h"
#include "Tests/Pelk/Account/RecordingWebDataStore.h"
#include "Tests/Pelk/TestServices.h"
#include "Tests/Pelk/Workspace/RecordingWebView.h"
#include "Tests/Support/Desktop/GtkTest.h"
#include "Tests/Support/Desktop/WidgetSnapshot.h"
#include "Tests/Support/Desktop/FrameWait.h"
#include "Tests/Support/MainLoopWait.h"
#include "Tests/Support/ManualClock.h"
#include "Tests/Support/RunMain.h"
#include "Tests/Support/TemporaryHome.h"

namespace pelk {
namespace {

// A stand-in child that counts the live ones of its kind.
class StandIn : public Gtk::Label {
 public:
  StandIn(const char* name, int& alive) : Gtk::Label(name), alive_(alive) {
    set_name(name);
    ++alive_;
  }
  ~StandIn() override { --alive_; }

 private:
  int& alive_;
};

std::vector<FileNode> oneDocument() {
  FileNode node;
  node.id = "1";
  node.name = "README.md";
  node.path = "README.md";
  return {node};
}

class ContentViewTest : public test::GtkTest {
 protected:
  void SetUp() override {
    test::GtkTest::SetUp();
    bridge = services.makeBridge();
    auth = services.makeAuthManager(bridge, std::make_shared<test::RecordingWebDataStore>(events), clock);
  }

  void TearDown() override {
    if (window) window->destroy();
    window.reset();
    test::GtkTest::TearDown();
  }

  ContentView::Collaborators collaborators() {
    return {.authManager = auth,
            .bridge = bridge,
            .configuration = services.configuration,
            .settings = services.settings,
            .windowState = windowState,
            .rootNodes = rootNodes,
            .makeWelcomeView = [this] { return Gtk::make_managed<StandIn>("welcome-stand-in", welcomeViews); },
            .makeWebView =
                [this] {
                  ++webViewsMade;
                  return Gtk::make_managed<StandIn>("web-view-stand-in", webViews);
                },
            .makeSidebar = [this] { return Gtk::make_managed<StandIn>("sidebar-stand-in", sidebars); }};
  }

  // The content, shown in a window of the given size; waits for the session check it starts on
  // being shown to decide (the keychain is empty: signed out).
  ContentView& show(int width = 1024, int height = 700) {
    window = std::make_unique<Gtk::Window>();
    window->set_default_size(width, height);
    content = Gtk::make_managed<ContentView>(collaborators());
    window->set_child(*content);
    window->present();
    EXPECT_TRUE(test::iterateMainUntil([&] { return auth->authState.get() != AuthState::unknown; }))
        << "the session check never ended";
    test::settleMainLoop();
    return *content;
  }

  // Moves the test clock on and lets what it wakes run.
  void advance(double seconds) {
    test::runMain([&]() -> core::awaitable<void> {
      const core::Duration by = core::seconds(seconds);
      co_await clock->advance(by);
    });
  }

  void showScreenFor(std::optional<std::string> error, AuthState state) {
    bridge->connectionError = std::move(error);
    auth->authState = state;
    test::settleMainLoop();
  }

  test::TemporaryHome home;
  test::TestServices services{home};
  std::shared_ptr<std::vector<std::string>> events = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<test::ManualClock> clock = std::make_shared<test::ManualClock>();
  std::shared_ptr<BridgeManager> bridge;
  std::shared_ptr<AuthManager> auth;
  std::shared_ptr<WindowStateManager> windowState = std::make_shared<WindowStateManager>();
  std::shared_ptr<core::Published<std::vector<FileNode>>> rootNodes =
      std::make_shared<core::Published<std::vector<FileNode>>>();
  std::unique_ptr<Gtk::Window> window;
  ContentView* content = nullptr;
  int welcomeViews = 0;
  int webViews = 0;
  int sidebars = 0;
  int webViewsMade = 0;
};

TEST_F(ContentViewTest, ShownItChecksTheStoredSessionHandsOverItsWindowAndIsAtLeast800By600) {
  ContentView& view = show(640, 480);
  EXPECT_EQ(auth->authState.get(), AuthState::signedOut);
  EXPECT_EQ(view.screen(), ContentScreen::welcome);
  EXPECT_EQ(welcomeViews, 1);
  EXPECT_EQ(windowState->mainWindow(), window.get());
  EXPECT_GE(view.get_width(), 800);
  EXPECT_GE(view.get_height(), 600);
}

TEST_F(ContentViewTest, EachScreenShowsItsViewAndIsSavedAsAScreenshot) {
  rootNodes->set(oneDocument());
  ContentView& view = show(1024, 700);
  struct Case {
    const char* name;
    std::optional<std::string> error;
    AuthState state;
    ContentScreen screen;
    const char* text;  // the loading message, or the error's
  };
  const std::string message = "Could not connect to the server.";
  for (const Case& c : {
           Case{"loading", std::nullopt, AuthState::unknown, ContentScreen::loading, "Loading..."},
           Case{"signing-in", std::nullopt, AuthState::signingIn, ContentScreen::signingIn, "Signing in..."},
           Case{"welcome", std::nullopt, AuthState::signedOut, ContentScreen::welcome, ""},
           Case{"workspace", std::nullopt, AuthState::authenticated, ContentScreen::workspace, ""},
           Case{"connection-error-signed-out", message, AuthState::signedOut, ContentScreen::connectionError,
                message.c_str()},
           Case{"connection-error", message, AuthState::authenticated, ContentScreen::connectionError, message.c_str()},
       }) {
    SCOPED_TRACE(c.name);
    showScreenFor(c.error, c.state);
    ASSERT_EQ(view.screen(), c.screen);
    Gtk::Widget* shown = view.screenWidget();
    ASSERT_NE(shown, nullptr);
    switch (c.screen) {
      case ContentScreen::loading:
      case ContentScreen::signingIn: {
        auto* loading = dynamic_cast<BrandedLoadingView*>(shown);
        ASSERT_NE(loading, nullptr);
        EXPECT_EQ(loading->message(), c.text);
        EXPECT_TRUE(loading->isPulsing());
        EXPECT_FALSE(loading->mark().usesFallback()) << "the brand mark resource is missing";
        break;
      }
      case ContentScreen::connectionError: {
        auto* error = dynamic_cast<ConnectionErrorView*>(shown);
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->message(), c.text);
        EXPECT_EQ(error->retryLabel().get_text(), "Retry");
        break;
      }
      case ContentScreen::welcome:
        EXPECT_EQ(shown->get_name(), "welcome-stand-in");
        break;
      case ContentScreen::workspace:
        ASSERT_NE(view.workspace(), nullptr);
        EXPECT_NE(view.sidebar(), nullptr);
        EXPECT_NE(view.webView(), nullptr);
        break;
    }
    const test::WidgetSnapshot shot(view);
    EXPECT_TRUE(shot.drawn());
    shot.save(std::string("content-") + c.name);
  }
  // Only the shown screen's children are alive.
  EXPECT_EQ(welcomeViews, 0);
  EXPECT_EQ(webViews, 0);
  EXPECT_EQ(sidebars, 0);
}

TEST_F(ContentViewTest, TheWebViewStaysThroughARefreshAndIsMadeAnewAfterTheErrorClears) {
  show();
  showScreenFor(std::nullopt, AuthState::authenticated);
  EXPECT_EQ(webViewsMade, 1);
  Gtk::Widget* first = content->webView();
  ASSERT_NE(first, nullptr);

  // A refresh, the document tree and the settings leave the web view in place.
  showScreenFor(std::nullopt, AuthState::refreshing);
  rootNodes->set(oneDocument());
  services.settings->set("sidebarWidth", 300.0);
  test::settleMainLoop();
  showScreenFor(std::nullopt, AuthState::authenticated);
  EXPECT_EQ(content->webView(), first);
  EXPECT_EQ(webViewsMade, 1);

  // An error takes the workspace away; clearing it builds a new one.
  showScreenFor("Could not connect to the server.", AuthState::authenticated);
  EXPECT_EQ(webViews, 0) << "the web view outlived the workspace";
  showScreenFor(std::nullopt, AuthState::authenticated);
  EXPECT_EQ(webViewsMade, 2);
  EXPECT_EQ(webViews, 1);

  // So do sign-out and a new sign-in.
  showScreenFor(std::nullopt, AuthState::signedOut);
  EXPECT_EQ(webViews, 0);
  showScreenFor(std::nullopt, AuthState::authenticated);
  EXPECT_EQ(webViewsMade, 3);
}

TEST_F(ContentViewTest, ChangesWaitForTheNextMainLoopTurn) {
  show();
  showScreenFor(std::nullopt, AuthState::authenticated);
  // The web view reports its own failed load: it must outlive the report.
  bridge->connectionError = "Could not connect to the server.";
  EXPECT_EQ(content->screen(), ContentScreen::workspace);
  EXPECT_EQ(webViews, 1);
  test::settleMainLoop();
  EXPECT_EQ(content->screen(), ContentScreen::connectionError);
  EXPECT_EQ(webViews, 0);
}

TEST_F(ContentViewTest, RetryClearsTheErrorAndLoadsTheWelcomePageInTheBridgesWebView) {
  services.settings->set("backendTarget", "local");
  services.settings->set("devServerPort", 4321);
  const auto page = std::make_shared<test::RecordingWebView>("http://127.0.0.1:4321/");
  show();
  struct Case {
    const char* name;
    bool webView;
  };
  for (const Case& c : {Case{"with a web view", true}, Case{"without one", false}}) {
    SCOPED_TRACE(c.name);
    page->loads.clear();
    bridge->setWebView(c.webView ? page : nullptr);
    showScreenFor("Could not connect to the server.", AuthState::authenticated);
    auto* error = dynamic_cast<ConnectionErrorView*>(content->screenWidget());
    ASSERT_NE(error, nullptr);
    g_signal_emit_by_name(error->retryButton().gobj(), "clicked");
    EXPECT_EQ(bridge->connectionError.get(), std::nullopt);
    if (c.webView) {
      ASSERT_EQ(page->loads.size(), 1u);
      EXPECT_EQ(page->loads[0].url, "http://127.0.0.1:4321/welcome");
      EXPECT_EQ(page->loads[0].timeout, core::seconds(60));
    } else {
      EXPECT_TRUE(page->loads.empty());
    }
    test::settleMainLoop();
    EXPECT_EQ(content->screen(), ContentScreen::workspace);
    // The server is still down: the new load fails again and the error comes back.
    showScreenFor("Could not connect to the server.", AuthState::authenticated);
    EXPECT_EQ(content->screen(), ContentScreen::connectionError);
  }
}

TEST_F(ContentViewTest, TheSidebarNeedsTheSettingAndADocument) {
  struct Case {
    std::optional<bool> visible;  // none: not stored
    bool documents;
    bool sidebar;
  };
  show();
  showScreenFor(std::nullopt, AuthState::authenticated);
  Gtk::Widget* web = content->webView();
  for (const Case& c :
       {Case{std::nullopt, false, false}, Case{std::nullopt, true, true}, Case{true, false, false},
        Case{true, true, true}, Case{false, true, false}, Case{false, false, false}, Case{std::nullopt, true, true}}) {
    SCOPED_TRACE(testing::Message() << "visible " << (c.visible ? (*c.visible ? "true" : "false") : "absent")
                                    << ", documents " << c.documents);
    if (c.visible) {
      services.settings->set("sidebarVisible", *c.visible);
    } else {
      services.settings->remove("sidebarVisible");
    }
    rootNodes->set(c.documents ? oneDocument() : std::vector<FileNode>{});
    test::settleMainLoop();
    EXPECT_EQ(content->sidebar() != nullptr, c.sidebar);
    EXPECT_EQ(sidebars, c.sidebar ? 1 : 0);
    EXPECT_EQ(content->webView(), web) << "the sidebar's coming or going rebuilt the web view";
  }
}

TEST_F(ContentViewTest, TheSidebarStartsAtItsStoredWidthKeptBetween160And400) {
  struct Case {
    std::optional<double> stored;
    int width;
  };
  show(1280, 700);
  for (const Case& c : {Case{std::nullopt, 220}, Case{300.0, 300}, Case{1000.0, 400}, Case{50.0, 160}}) {
    SCOPED_TRACE(c.stored ? std::to_string(*c.stored) : std::string("default"));
    if (c.stored) {
      services.settings->set("sidebarWidth", *c.stored);
    } else {
      services.settings->remove("sidebarWidth");
    }
    rootNodes->set(oneDocument());
    showScreenFor(std::nullopt, AuthState::authenticated);
    ASSERT_NE(content->workspace(), nullptr);
    ASSERT_NE(content->sidebar(), nullptr);
    EXPECT_TRUE(test::iterateMainUntil([&] { return content->sidebar()->get_width() == c.width; }))
        << "laid out " << content->sidebar()->get_width() << " wide";
    EXPECT_EQ(content->workspace()->get_position(), c.width);
    // The stored value itself is left as it is.
    EXPECT_EQ(services.settings->get<double>("sidebarWidth"), c.stored);
    rootNodes->set({});
    test::settleMainLoop();
  }

  // Dragging the divider: no wider than 400, no narrower than 160, the web view at least 400.
  rootNodes->set(oneDocument());
  test::settleMainLoop();
  Gtk::Paned* split = content->workspace();
  for (const auto& [dragged, kept] : std::vector<std::pair<int, int>>{{700, 400}, {100, 160}, {333, 333}}) {
    split->set_position(dragged);
    EXPECT_TRUE(test::iterateMainUntil([&, kept = kept] { return content->sidebar()->get_width() == kept; }))
        << "dragged to " << dragged << ", laid out " << content->sidebar()->get_width() << " wide";
    EXPECT_EQ(split->get_position(), kept) << "dragged to " << dragged;
    EXPECT_GE(content->webView()->get_width(), 400);
  }
}

// The mark from our resource: half opaque and a little smaller while quiet, opaque and a little
// larger at the height of the pulse.
TEST_F(ContentViewTest, TheBrandMarkPulsesBetweenItsQuietAndFullLook) {
  window = std::make_unique<Gtk::Window>();
  auto* mark = Gtk::make_managed<PulsingBrandMark>();
  window->set_child(*mark);
  window->present();
  ASSERT_FALSE(mark->usesFallback());
  // The most opaque pixel, and how many pixels the mark covers at all.
  const auto measure = [&](const char* name) {
    const test::WidgetSnapshot shot(*mark);
    EXPECT_TRUE(shot.drawn());
    shot.save(name);
    int strongest = 0;
    int covered = 0;
    for (int y = 0; y < shot.height(); ++y) {
      for (int x = 0; x < shot.width(); ++x) {
        const int alpha = shot.pixel(x, y).alpha;
        strongest = std::max(strongest, alpha);
        if (alpha > 0) ++covered;
      }
    }
    return std::pair{strongest, covered};
  };
  const auto [quietAlpha, quietArea] = measure("brand-mark-quiet");
  EXPECT_NEAR(quietAlpha, 128, 8);

  mark->setPulsing(true);
  ASSERT_TRUE(test::iterateMainUntil([&] { return mark->progress() > 0.97; }, std::chrono::seconds(10)));
  const auto [fullAlpha, fullArea] = measure("brand-mark-full");
  EXPECT_GE(fullAlpha, 245);
  EXPECT_GT(fullArea, quietArea * 11 / 10);  // (1.08 / 0.92)² ≈ 1.38 times the area
}

// Each leg of the pulse is drawn at its end once its spring stays closer to it than the mark can
// show (1/256 of opacity): the spring still creeps for about half the leg, and all that while the
// mark asks for no frame, until a sleep on the clock starts the next leg.
TEST_F(ContentViewTest, BetweenItsLegsThePulseAsksForNoFrame) {
  window = std::make_unique<Gtk::Window>();
  auto* mark = Gtk::make_managed<PulsingBrandMark>(PulsingBrandMark::markResource, clock);
  window->set_child(*mark);
  window->present();
  ASSERT_TRUE(test::iterateMainUntil([&] { return mark->get_mapped(); }));
  const Spring& spring = BrandAnimations::loadingPulse().spring;
  const double leg = spring.settlingTime();
  const double arrival = spring.arrivalTime(PulsingBrandMark::tolerance(mark->get_scale_factor()));
  ASSERT_LT(arrival, leg * 0.6) << "the spring creeps in its tolerance for a good part of each leg";

  mark->setPulsing(true);
  EXPECT_TRUE(mark->ticking());
  advance(arrival / 2);
  EXPECT_TRUE(mark->ticking());
  ASSERT_TRUE(test::iterateMainUntil([&] { return mark->progress() > 0.5; }));

  // At the full look: no more frames until the next leg.
  advance(arrival / 2 + 0.01);
  ASSERT_TRUE(test::iterateMainUntil([&] { return !mark->ticking(); }, std::chrono::seconds(20)))
      << "still asks for frames at the full look";
  EXPECT_EQ(mark->progress(), 1);
  EXPECT_TRUE(mark->waitingForNextLeg());
  EXPECT_TRUE(test::framesStop(*window)) << "the window keeps painting";
  advance(leg - arrival - 0.02);
  EXPECT_FALSE(mark->ticking());
  EXPECT_TRUE(test::framesStop(*window)) << "the window keeps painting";

  // The clock's timer starts the way back, which rests at the quiet look.
  advance(0.01);
  EXPECT_TRUE(mark->ticking());
  EXPECT_FALSE(mark->waitingForNextLeg());
  advance(arrival + 0.01);
  ASSERT_TRUE(test::iterateMainUntil([&] { return !mark->ticking(); }, std::chrono::seconds(20)));
  EXPECT_EQ(mark->progress(), 0);

  // Off screen nothing waits; shown again, it waits for the leg due then.
  window->set_visible(false);
  ASSERT_TRUE(test::iterateMainUntil([&] { return !mark->get_mapped(); }));
  EXPECT_FALSE(mark->waitingForNextLeg());
  EXPECT_FALSE(mark->ticking());
  window->present();
  ASSERT_TRUE(test::iterateMainUntil([&] { return mark->get_mapped(); }));
  EXPECT_TRUE(mark->waitingForNextLeg());
  EXPECT_FALSE(mark->ticking());
}

// A mark destroyed on screen, while it waits for its next leg or while it ticks: its sleep and its
// tick callback go with it, and the clock passing the next leg's start calls into nothing.
TEST_F(ContentViewTest, APulsingMarkDestroyedOnScreenLeavesNothingToFire) {
  const Spring& spring = BrandAnimations::loadingPulse().spring;
  const double leg = spring.settlingTime();
  for (const bool waiting : {true, false}) {
    SCOPED_TRACE(waiting ? "waiting" : "ticking");
    window = std::make_unique<Gtk::Window>();
    auto* holder = Gtk::make_managed<Gtk::Box>();
    window->set_child(*holder);
    auto mark = std::make_unique<PulsingBrandMark>(PulsingBrandMark::markResource, clock);
    holder->append(*mark);
    window->present();
    ASSERT_TRUE(test::iterateMainUntil([&] { return mark->get_mapped(); }));
    mark->setPulsing(true);
    if (waiting) {
      advance(leg - 0.1);
      ASSERT_TRUE(test::iterateMainUntil([&] { return mark->waitingForNextLeg(); }));
    }
    ASSERT_EQ(mark->ticking(), !waiting);
    mark.reset();
    advance(leg);
    EXPECT_TRUE(test::waitForFrames(*window, 3));
    window->destroy();
    window.reset();
    test::settleMainLoop();
  }
}

// Without its resource the mark is the application's icon from the icon theme, drawn in white.
TEST_F(ContentViewTest, TheBrandMarkFallsBackToTheIconThemeInWhite) {
  window = std::make_unique<Gtk::Window>();
  auto* mark = Gtk::make_managed<PulsingBrandMark>("/com/pelk/desktop/no-such-mark.png");
  window->set_child(*mark);
  window->present();
  EXPECT_TRUE(mark->usesFallback());
  mark->setPulsing(true);
  // The pulse moves on with the window's frames.
  EXPECT_TRUE(test::iterateMainUntil([&] { return mark->progress() > 0.2; }, std::chrono::seconds(10)));
  const test::WidgetSnapshot shot(*mark);
  ASSERT_TRUE(shot.drawn());
  shot.save("brand-mark-fallback");
  // Where the icon covers the picture it is white, whatever colours the theme drew it in; only its
  // edges, partly covered, are left out.
  const test::WidgetSnapshot::Area whole{0, 0, shot.width(), shot.height()};
  const auto covered = [](const test::WidgetSnapshot::Pixel& p) { return p.alpha > 64; };
  const auto white = [](const test::WidgetSnapshot::Pixel& p) {
    return p.alpha > 64 && p.red >= 245 && p.green >= 245 && p.blue >= 245;
  };
  const int coveredPixels = shot.count(whole, covered);
  EXPECT_GT(coveredPixels, 100) << "the mark is not drawn";
  EXPECT_EQ(shot.count(whole, white), coveredPixels) << "the mark is not all white";
}

}  // namespace
}  // namespace pelk
