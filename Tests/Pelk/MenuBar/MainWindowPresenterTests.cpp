// Bringing the main window back: the order of the window calls, the waits on the manual clock, the
// bridge's reset before a new window, and one real window on the headless display.
#include <gtest/gtest.h>
#include <gtkmm/application.h>
#include <gtkmm/window.h>
#include <sigc++/signal.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Pelk/MenuBar/GtkMainWindowPort.h"
#include "Pelk/MenuBar/MainWindowPort.h"
#include "Pelk/MenuBar/MainWindowPresenter.h"
#include "Pelk/Workspace/BridgeManager.h"
#include "Pelk/Workspace/WindowStateManager.h"
#include "Platform/Core/MainExecutor.h"
#include "Platform/Core/Task.h"
#include "Tests/Pelk/TestServices.h"
#include "Tests/Pelk/Workspace/RecordingWebView.h"
#include "Tests/Support/Desktop/GtkTest.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/MainLoopWait.h"
#include "Tests/Support/ManualClock.h"
#include "Tests/Support/RunMain.h"
#include "Tests/Support/TemporaryHome.h"

namespace pelk {
namespace {

using Calls = std::vector<std::string>;

// The windowing system as a record: which windows exist, which are main windows or minimised, and
// the calls made, each naming its window. Unminimising restores at once only when told to.
class RecordingWindowPort final : public MainWindowPort {
 public:
  // Each lookup is counted, so tests can tell how many times the presenter searched: one search
  // before opening a new window, then one per try.
  Gtk::Window* heldMainWindow() override {
    ++lookups;
    return held;
  }
  // Returns the windows exactly as the test listed them, so list order decides which window a
  // search meets first.
  std::vector<Gtk::Window*> applicationWindows() override { return windows; }
  bool isMainWindow(Gtk::Window& window) override { return mainWindows.contains(&window); }
  bool isMinimized(Gtk::Window& window) override { return minimized.contains(&window); }
  // With restoresAtOnce set, the restore notification fires inside this call, before unminimize
  // returns. This tests a presenter that subscribes before asking.
  void unminimize(Gtk::Window& window) override {
    calls.push_back("unminimize " + window.get_name());
    if (restoresAtOnce) restore(window);
  }
  void bringToFront(Gtk::Window& window) override { calls.push_back("front " + window.get_name()); }
  void activateApplication() override { calls.push_back("activate"); }
  // The window argument is ignored: every observer shares the single stateChanged signal, so
  // restoring any window notifies all of them.
  sigc::connection observeMinimized(Gtk::Window&, std::function<void()> changed) override {
    return stateChanged.connect(std::move(changed));
  }

  // What the desktop does when it has brought the window back.
  void restore(Gtk::Window& window) {
    minimized.erase(&window);
    stateChanged.emit();
  }

  Gtk::Window* held = nullptr;
  std::vector<Gtk::Window*> windows;
  std::set<Gtk::Window*> mainWindows;
  std::set<Gtk::Window*> minimized;
  bool restoresAtOnce = false;
  Calls calls;
  int lookups = 0;
  sigc::signal<void()> stateChanged;
};

// The result is kept in a shared optional that outlives the coroutine. It reads nullopt while
// ensureMainWindow is still waiting and holds its answer once it finishes, so the test can check
// progress between clock moves.
core::awaitable<void> ensureInto(std::shared_ptr<MainWindowPresenter> presenter, std::function<void()> openWindow,
                                 std::shared_ptr<std::optional<bool>> result) {
  core::awaitable<bool> ensuring = presenter->ensureMainWindow(std::move(openWindow));
  *result = co_await std::move(ensuring);
}

class MainWindowPresenterTest : public test::GtkTest {
 protected:
  void SetUp() override {
    test::GtkTest::SetUp();
    // Each name appears in the recorded calls, as in "front main", so tests can compare call lists
    // as plain strings.
    main.set_name("main");
    panel.set_name("panel");
    settings.set_name("settings");
    // Only main counts as a main window. The panel and the settings window stand for the
    // application's other windows, which must be passed over.
    port->mainWindows = {&main};
    bridge = services.makeBridge();
    presenter = std::make_shared<MainWindowPresenter>(
        MainWindowPresenter::Collaborators{.windows = port, .bridge = bridge, .clock = clock});
  }

  // The first drain finishes pending presenter work before the presenter and bridge are destroyed.
  // The second drain runs whatever their destruction queued, so nothing is left for the GTK
  // teardown.
  void TearDown() override {
    test::drainMain();
    presenter.reset();
    bridge.reset();
    test::drainMain();
    test::GtkTest::TearDown();
  }

  // Starts ensureMainWindow and lets it run as far as it goes without the clock moving.
  std::shared_ptr<std::optional<bool>> start(std::function<void()> openWindow = [] {}) {
    auto result = std::make_shared<std::optional<bool>>();
    core::spawn(core::mainExecutor(),
                [presenter = presenter, openWindow, result] { return ensureInto(presenter, openWindow, result); });
    // drainMain returns once every task is blocked. With the manual clock still, that means the
    // coroutine has either finished or is parked on a sleep.
    test::drainMain();
    return result;
  }

  // Moving the manual clock wakes any sleep that is now due. The drain that follows lets the woken
  // presenter continue until it blocks again or finishes.
  void advance(double seconds) {
    test::runMain([this, seconds]() -> core::awaitable<void> {
      const core::Duration by = core::seconds(seconds);
      co_await clock->advance(by);
    });
    test::drainMain();
  }

  std::vector<std::string> logLines() const { return logs.messages("MenuBarViewModel"); }

  test::TemporaryHome home;
  test::LogCapture logs;
  test::TestServices services{home};
  std::shared_ptr<test::ManualClock> clock = std::make_shared<test::ManualClock>();
  std::shared_ptr<RecordingWindowPort> port = std::make_shared<RecordingWindowPort>();
  std::shared_ptr<BridgeManager> bridge;
  std::shared_ptr<MainWindowPresenter> presenter;
  Gtk::Window main;
  Gtk::Window panel;
  Gtk::Window settings;
};

TEST_F(MainWindowPresenterTest, FindsTheHeldWindowFirstThenTheFirstMainWindowOfTheApplication) {
  struct Case {
    const char* name;
    bool held;
    std::vector<Gtk::Window*> windows;
    Gtk::Window* expected;
  };
  // The held window wins even when the application list leaves it out. Without one, the first
  // window that isMainWindow accepts is chosen, and nullptr comes back when none qualifies.
  const std::vector<Case> cases{
      {"held, though the application lists others first", true, {&panel, &settings}, &main},
      {"the panel and the settings window in front are passed over", false, {&panel, &settings, &main}, &main},
      {"none of the application's windows is one", false, {&panel, &settings}, nullptr},
      {"no windows at all", false, {}, nullptr},
  };
  for (const auto& c : cases) {
    port->held = c.held ? &main : nullptr;
    port->windows = c.windows;
    EXPECT_EQ(presenter->findMainWindow(), c.expected) << c.name;
  }
}

TEST_F(MainWindowPresenterTest, AWindowBehindOthersComesToTheFrontAtOnce) {
  port->windows = {&panel, &main};
  const auto result = start();
  ASSERT_EQ(*result, std::optional<bool>(true));
  // A window that is not minimised needs no wait. The application is activated, the window is
  // raised, and the application is activated again, all within start().
  EXPECT_EQ(port->calls, (Calls{"activate", "front main", "activate"}));
  EXPECT_TRUE(logLines().empty());
  EXPECT_EQ(clock->pendingSleeps(), 0u);
}

TEST_F(MainWindowPresenterTest, AMinimisedWindowIsBroughtToTheFrontAfterAtMostTheRestoreTimeout) {
  port->held = &main;
  port->minimized = {&main};
  const auto result = start();
  EXPECT_EQ(*result, std::nullopt);
  EXPECT_EQ(port->calls, (Calls{"activate", "unminimize main", "front main", "activate"}));
  EXPECT_EQ(logLines(), (std::vector<std::string>{"Restoring main window before continuing with menu bar action"}));

  // Stopping 0.01 s short of restoreTimeout shows the wait is timed by the clock alone: nothing
  // else ends it, so the result is still pending.
  advance(MainWindowPresenter::restoreTimeout - 0.01);
  EXPECT_EQ(*result, std::nullopt) << "the restore notification never came, so the wait runs its full time";
  advance(0.01);
  ASSERT_EQ(*result, std::optional<bool>(true));
  // When the time-out ends the wait, the window is raised and the application activated once more.
  // That brings the call count to six.
  EXPECT_EQ(port->calls, (Calls{"activate", "unminimize main", "front main", "activate", "front main", "activate"}));

  // A restore told after the time-out changes nothing: the wait has ended once already.
  port->restore(main);
  test::drainMain();
  EXPECT_EQ(port->calls.size(), 6u);
  EXPECT_EQ(logLines().size(), 1u);
}

TEST_F(MainWindowPresenterTest, TheRestoreEndsTheWaitAsSoonAsItIsTold) {
  struct Case {
    const char* name;
    bool restoresAtOnce;  // while being asked to, before the time-out starts
  };
  // Two paths must end the same way: a restore that arrives after the wait has begun, and a
  // restore fired synchronously by unminimize. Both add the second "front main" / "activate" pair.
  for (const Case c : {Case{"later", false}, Case{"while asked", true}}) {
    port->calls.clear();
    port->held = &main;
    port->minimized = {&main};
    port->restoresAtOnce = c.restoresAtOnce;
    const auto result = start();
    if (!c.restoresAtOnce) {
      EXPECT_EQ(*result, std::nullopt) << c.name;
      port->restore(main);
      test::drainMain();
    }
    ASSERT_EQ(*result, std::optional<bool>(true)) << c.name;
    EXPECT_EQ(port->calls, (Calls{"activate", "unminimize main", "front main", "activate", "front main", "activate"}))
        << c.name;
    test::drainMain();
    EXPECT_EQ(clock->pendingSleeps(), 0u) << c.name << ": the time-out is not left waiting";
  }
}

TEST_F(MainWindowPresenterTest, WithoutAWindowTheBridgeForgetsThePageBeforeANewWindowIsOpenedAndFound) {
  // Attaching a page and marking both ready flags gives the reset something to clear. The
  // openWindow callback then samples that state at the moment a new window is requested.
  const auto page = std::make_shared<test::RecordingWebView>("http://127.0.0.1/");
  bridge->setWebView(page);
  test::drainMain();
  bridge->isBridgeReady.set(true);
  bridge->isWebAppReady.set(true);

  Calls seenAtOpening;
  const auto result = start([&] {
    seenAtOpening.push_back(bridge->webView() ? "page attached" : "no page");
    seenAtOpening.push_back(bridge->isBridgeReady.get() ? "bridge ready" : "bridge not ready");
    seenAtOpening.push_back(bridge->isWebAppReady.get() ? "app ready" : "app not ready");
  });
  EXPECT_EQ(seenAtOpening, (Calls{"no page", "bridge not ready", "app not ready"}));
  EXPECT_EQ(logLines(), (std::vector<std::string>{"No main content window found, opening a new one"}));

  // The window shows up between the second and the third try.
  advance(MainWindowPresenter::mainWindowTryInterval);
  EXPECT_EQ(*result, std::nullopt);
  port->windows = {&main};
  advance(MainWindowPresenter::mainWindowTryInterval);
  ASSERT_EQ(*result, std::optional<bool>(true));
  EXPECT_EQ(port->calls, (Calls{"activate", "front main", "activate"}));
  EXPECT_EQ(clock->pendingSleeps(), 0u);
  // Found once before opening, then on each of the three tries.
  EXPECT_EQ(port->lookups, 4);
}

TEST_F(MainWindowPresenterTest, ANewWindowThatNeverAppearsIsReportedAfterThirtyTries) {
  int opens = 0;
  const auto result = start([&] { ++opens; });
  // After interval × (mainWindowTries − 1) the result is still pending. The final interval
  // produces false, so the whole wait lasts interval × mainWindowTries.
  advance(MainWindowPresenter::mainWindowTryInterval * (MainWindowPresenter::mainWindowTries - 1));
  EXPECT_EQ(*result, std::nullopt) << "the last try's sleep is still to come";
  advance(MainWindowPresenter::mainWindowTryInterval);
  ASSERT_EQ(*result, std::optional<bool>(false));
  EXPECT_EQ(opens, 1);
  // One lookup happens before opening and one on each try. With no window found, the only call
  // made is the first "activate"; nothing is raised.
  EXPECT_EQ(port->lookups, 1 + MainWindowPresenter::mainWindowTries);
  EXPECT_EQ(port->calls, (Calls{"activate"}));
  EXPECT_EQ(logLines(), (std::vector<std::string>{"No main content window found, opening a new one",
                                                  "Failed to open the main content window"}));
}

TEST_F(MainWindowPresenterTest, ANewWindowThatOpensMinimisedIsRestoredFirst) {
  // The new window appears already minimised and restores as soon as it is asked to. So start()
  // alone drives the search, the restore and the raise, with no clock movement, and logs both
  // lines in order.
  const auto result = start([&] {
    port->windows = {&main};
    port->minimized = {&main};
    port->restoresAtOnce = true;
  });
  ASSERT_EQ(*result, std::optional<bool>(true));
  EXPECT_EQ(port->calls, (Calls{"activate", "unminimize main", "front main", "activate", "front main", "activate"}));
  EXPECT_EQ(logLines(), (std::vector<std::string>{"No main content window found, opening a new one",
                                                  "Restoring main window before continuing with menu bar action"}));
}

// On the real display: a closed (hidden) main window is not taken for one, the open action shows it
// again, the panel beside it is never chosen, and the window ends up shown.
TEST_F(MainWindowPresenterTest, AClosedRealWindowIsOpenedAgainAndFound) {
  // NON_UNIQUE lets the application register without becoming or contacting a single primary
  // instance. register_application is asserted before any window is added to it.
  const Glib::RefPtr<Gtk::Application> application =
      Gtk::Application::create("com.pelk.desktop.presenter-test", Gio::Application::Flags::NON_UNIQUE);
  ASSERT_TRUE(application->register_application());
  const auto windowState = std::make_shared<WindowStateManager>();
  // The predicate accepts only main. The presented panel is therefore never taken for the main
  // window, and findMainWindow is nullptr until main is added and shown.
  const auto gtkPort = std::make_shared<GtkMainWindowPort>(*application, windowState,
                                                           [this](Gtk::Window& window) { return &window == &main; });
  presenter = std::make_shared<MainWindowPresenter>(
      MainWindowPresenter::Collaborators{.windows = gtkPort, .bridge = bridge, .clock = clock});
  application->add_window(panel);
  panel.present();
  test::settleMainLoop();
  EXPECT_EQ(presenter->findMainWindow(), nullptr);

  int opens = 0;
  const auto result = start([&] {
    ++opens;
    // The open action puts main into the application and shows it. The port's search can then find
    // it on a later try.
    application->add_window(main);
    main.present();
  });
  ASSERT_EQ(*result, std::optional<bool>(true));
  EXPECT_EQ(opens, 1);
  EXPECT_TRUE(main.get_visible());
  EXPECT_FALSE(gtkPort->isMinimized(main));
  EXPECT_EQ(presenter->findMainWindow(), &main);

  // Registered by its content, the window is found without searching.
  windowState->setMainWindow(&main);
  EXPECT_EQ(gtkPort->heldMainWindow(), &main);
  // Both real windows are hidden and the loop settled, so nothing is still mapped when the fixture
  // destroys them.
  main.hide();
  panel.hide();
  test::settleMainLoop();
}

}  // namespace
}  // namespace pelk
