// The application shell run in this process on the headless wrapper's display and bus: each test
// runs a real PelkDesktopApp and drives it from a scenario started once its main loop runs, with
// real peers where a user meets them (a second pelk-desktop process, the fake tray watcher, a
// fake settings portal, the fake service as update feed).
#include <boost/asio/io_context.hpp>
#include <gio/gio.h>
#include <gmock/gmock.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <gtkmm/box.h>
#include <gtkmm/messagedialog.h>
#include <gtkmm/notebook.h>
#include <gtkmm/settings.h>
#include <libsoup/soup.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Pelk/Account/AuthManager.h"
#include "Pelk/App/AppCommands.h"
#include "Pelk/App/AppServices.h"
#include "Pelk/App/CheckForUpdatesView.h"
#include "Pelk/App/MainWindow.h"
#include "Pelk/Core/BrandColors.h"
#include "Pelk/App/MenuBarExtra.h"
#include "Pelk/App/PelkDesktopApp.h"
#include "Pelk/App/SettingsView.h"
#include "Pelk/Core/AppNotificationName.h"
#include "Pelk/Core/KeychainService.h"
#include "Pelk/MenuBar/GtkMainWindowPort.h"
#include "Pelk/MenuBar/MainWindowPort.h"
#include "Pelk/MenuBar/MainWindowPresenter.h"
#include "Pelk/MenuBar/MenuBarConfirmations.h"
#include "Pelk/MenuBar/MenuBarView.h"
#include "Pelk/MenuBar/MenuBarViewModel.h"
#include "Pelk/Sync/MPDConfigManager.h"
#include "Pelk/Workspace/BrandedLoadingView.h"
#include "Pelk/Workspace/ContentView.h"
#include "Pelk/Workspace/WindowStateManager.h"
#include "Platform/Core/AtomicFile.h"
#include "Platform/Core/BackgroundFileWriter.h"
#include "Platform/Core/MainExecutor.h"
#include "Platform/Core/Task.h"
#include "Platform/Core/NotificationCenter.h"
#include "Platform/Core/SettingsStore.h"
#include "Platform/Desktop/StatusNotifierItem.h"
#include "Platform/Desktop/Updater.h"
#include "Platform/Desktop/WebAuthenticationSession.h"
#include "Platform/Desktop/WebKitWarmView.h"
#include "Tests/Fakes/FakeService.h"
#include "Tests/Fakes/FakeStatusNotifierWatcher.h"
#include "Tests/Fakes/ScriptedReply.h"
#include "Tests/Pelk/App/BridgeRecorderService.h"
#include "Tests/Pelk/App/TestAppServices.h"
#include "Tests/Pelk/App/WorkspacePage.h"
#include "Tests/Support/Desktop/EvaluateInPage.h"
#include "Tests/Support/Desktop/GtkTest.h"
#include "Tests/Support/Desktop/IconPixmaps.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/MainLoopWait.h"
#include "Tests/Support/ManualClock.h"
#include "Tests/Support/RunMain.h"
#include "Tests/Support/SessionBusConnection.h"
#include "Tests/Support/TemporaryHome.h"
#include "Tests/Support/WatchedProcess.h"
#include "Tests/Support/BuildTreePath.h"

namespace {

using pelk::ContentScreen;
using pelk::ContentView;
using pelk::PelkDesktopApp;
using pelk::test::iterateMainUntil;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A started second pelk-desktop, as the desktop starts it to open an address.
class SecondInstance : public pelk::test::WatchedProcess {
 public:
  explicit SecondInstance(const std::vector<std::string>& arguments) : WatchedProcess(argv(arguments)) {
    if (!started()) ADD_FAILURE() << "cannot start pelk-desktop: " << error();
  }

 private:
  static std::vector<std::string> argv(const std::vector<std::string>& arguments) {
    std::vector<std::string> result{pelk::test::buildTreePath(PELK_DESKTOP_EXECUTABLE).string()};
    result.insert(result.end(), arguments.begin(), arguments.end());
    return result;
  }
};

class PelkDesktopAppShellTest : public ::testing::Test {
 protected:
  // Tests read the display's GTK settings before their application starts GTK: it is started
  // here, whichever test runs first.
  static void SetUpTestSuite() { ASSERT_TRUE(pelk::test::initGtk()) << "no display"; }

  // Runs a new application until `scenario`, started from the running main loop, returns; then
  // quits it as the "quit" action does. Waits inside the scenario iterate the main context.
  void runApp(const std::function<void(PelkDesktopApp&)>& scenario,
              const std::function<void(PelkDesktopApp&)>& beforeRun = nullptr) {
    auto app = PelkDesktopApp::create(services_);
    if (beforeRun) beforeRun(*app);
    struct Run {
      PelkDesktopApp* app;
      const std::function<void(PelkDesktopApp&)>* scenario;
      bool ran = false;
    } run{app.get(), &scenario};
    const guint idle = g_idle_add(
        [](gpointer data) -> gboolean {
          auto* state = static_cast<Run*>(data);
          state->ran = true;
          (*state->scenario)(*state->app);
          state->app->activate_action("quit");
          return G_SOURCE_REMOVE;
        },
        &run);
    char name[] = "pelk-desktop-tests";
    char* argv[] = {name, nullptr};
    const int status = app->run(1, argv);
    if (!run.ran) g_source_remove(idle);
    EXPECT_TRUE(run.ran) << "the application never ran its main loop (another instance owns the name?)";
    EXPECT_EQ(status, 0);
  }

  static bool preferDark() { return Gtk::Settings::get_default()->property_gtk_application_prefer_dark_theme(); }

  // A throw-away home for each test: the settings written here go with it.
  pelk::test::TemporaryHome home_;
  std::shared_ptr<pelk::core::SettingsStore> settings_ =
      std::make_shared<pelk::core::SettingsStore>(home_.settingsFile());
  std::shared_ptr<pelk::AppServices> services_ = pelk::test::makeTestAppServices(home_, settings_);
};

TEST_F(PelkDesktopAppShellTest, BuildsItsScenesWithTheMainWindowsDefaultSizeAndFreshContentOnEachReopening) {
  pelk::test::LogCapture capture;
  runApp([&](PelkDesktopApp& app) {
    pelk::MainWindow* window = app.mainWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->get_visible());
    EXPECT_EQ(window->get_name(), "main-window");
    // The wrapper's screen is 1280 by 800 with no panels: four fifths of it...
    EXPECT_EQ(window->defaultSize(), (pelk::MainWindowDefaultSize{1024, 640}));
    // ...where the content's minimum of 800 by 600 leaves room for it.
    ASSERT_TRUE(iterateMainUntil([&] { return window->get_child()->get_height() > 0; }));
    EXPECT_GE(window->get_child()->get_width(), 800);
    EXPECT_GE(window->get_child()->get_height(), 600);

    auto* content = dynamic_cast<ContentView*>(window->get_child());
    ASSERT_NE(content, nullptr);
    // Shown content has the stored session checked, which decides the state one way or the other.
    EXPECT_TRUE(iterateMainUntil([&] { return content->screen() != ContentScreen::loading; }))
        << "the session check never ended";
    // It has handed its window to the window holder.
    EXPECT_EQ(app.services().windowStateManager()->mainWindow(), window);

    // The menu-bar extra is built with the scenes, with its one model.
    ASSERT_NE(app.menuBarExtra(), nullptr);
    EXPECT_EQ(&app.menuBarViewModel(), &app.menuBarViewModel());

    // Closed and opened again before the main loop turns: the holder's clearing of the close comes
    // after the new content has handed over the same window again.
    window->close();
    EXPECT_FALSE(window->get_visible());
    app.activate();
    EXPECT_TRUE(window->get_visible());
    EXPECT_NE(window->get_child(), content) << "a reopened window keeps its old content";
    EXPECT_NE(dynamic_cast<ContentView*>(window->get_child()), nullptr);
    // Held throughout, not only again once the new content's session check has ended (its
    // update hands the window over once more).
    bool forgotten = false;
    ASSERT_TRUE(iterateMainUntil([&] {
      forgotten = forgotten || app.services().windowStateManager()->mainWindow() != window;
      return std::ranges::count(capture.messages("AuthManager"), "No stored token, user is signed out") == 2;
    })) << "the second session check never ended";
    pelk::test::settleMainLoop();
    EXPECT_TRUE(window->get_visible());
    EXPECT_FALSE(forgotten) << "the open window was forgotten";
    EXPECT_EQ(app.services().windowStateManager()->mainWindow(), window);
  });
}

// The leaf nodes (what draws, not what groups, moves or clips) of `node`'s tree.
void collectDrawingNodes(GskRenderNode* node, std::vector<GskRenderNode*>& drawing) {
  switch (gsk_render_node_get_node_type(node)) {
    case GSK_CONTAINER_NODE:
      for (guint i = 0; i < gsk_container_node_get_n_children(node); ++i) {
        collectDrawingNodes(gsk_container_node_get_child(node, i), drawing);
      }
      return;
    case GSK_TRANSFORM_NODE:
      return collectDrawingNodes(gsk_transform_node_get_child(node), drawing);
    case GSK_CLIP_NODE:
      return collectDrawingNodes(gsk_clip_node_get_child(node), drawing);
    case GSK_ROUNDED_CLIP_NODE:
      return collectDrawingNodes(gsk_rounded_clip_node_get_child(node), drawing);
    case GSK_OPACITY_NODE:
      return collectDrawingNodes(gsk_opacity_node_get_child(node), drawing);
    case GSK_DEBUG_NODE:
      return collectDrawingNodes(gsk_debug_node_get_child(node), drawing);
    default:
      drawing.push_back(node);
  }
}

// GL without buffer age (Mesa's software rasteriser on X, as on the headless display) repaints the
// whole window for every frame, so all the window draws is paid again on every frame of the
// loading screen's pulse: apart from the moving mark and the text, it must be flat colour, the
// one fill such a rasteriser does cheaply. The window draws its own frame here (the header bar is
// its title bar; no compositing manager).
TEST_F(PelkDesktopAppShellTest, TheMainWindowOnItsLoadingScreenDrawsNothingAcrossItselfButFlatColour) {
  runApp([](PelkDesktopApp& app) {
    pelk::MainWindow* window = app.mainWindow();
    ASSERT_NE(window, nullptr);
    window->setContent(Gtk::make_managed<pelk::BrandedLoadingView>("Loading...", pelk::BrandColors::darkBackground()));
    ASSERT_TRUE(iterateMainUntil([&] { return window->get_child()->get_mapped() && window->get_child()->get_height() > 0; }));
    pelk::test::settleMainLoop();
    EXPECT_TRUE(window->has_css_class("solid-csd")) << "the window does not draw its own frame here";

    const int width = window->get_width();
    const int height = window->get_height();
    GdkPaintable* paintable = gtk_widget_paintable_new(GTK_WIDGET(window->gobj()));
    GtkSnapshot* snapshot = gtk_snapshot_new();
    gdk_paintable_snapshot(paintable, GDK_SNAPSHOT(snapshot), width, height);
    GskRenderNode* root = gtk_snapshot_free_to_node(snapshot);
    g_object_unref(paintable);
    ASSERT_NE(root, nullptr);
    std::vector<GskRenderNode*> drawing;
    collectDrawingNodes(root, drawing);
    // Shaded, blended or textured drawing, with the area it covers: small pieces (the mark, the
    // text, the header bar's icons, thin borders) are a small share of the window.
    std::vector<std::string> costly;
    double costlyArea = 0;
    for (GskRenderNode* node : drawing) {
      if (gsk_render_node_get_node_type(node) == GSK_COLOR_NODE) continue;
      graphene_rect_t bounds;
      gsk_render_node_get_bounds(node, &bounds);
      double area = bounds.size.width * bounds.size.height;
      if (gsk_render_node_get_node_type(node) == GSK_BORDER_NODE) {
        // Drawn along its edges only (top, right, bottom, left widths).
        const float* widths = gsk_border_node_get_widths(node);
        area = bounds.size.width * (widths[0] + widths[2]) + bounds.size.height * (widths[1] + widths[3]);
      }
      costlyArea += area;
      costly.push_back(std::string(g_type_name(G_TYPE_FROM_INSTANCE(node))) + " " +
                       std::to_string(int(bounds.size.width)) + "x" + std::to_string(int(bounds.size.height)));
    }
    gsk_render_node_unref(root);
    EXPECT_LT(costlyArea, 0.05 * width * height)
        << "the window is " << width << "x" << height << "; not flat colour: " << ::testing::PrintToString(costly);
  });
}

// The desktop of the tests has no window manager to minimise a window: this port reports the
// application's main window minimised and never restored, and is otherwise the application's own.
class MinimisedMainWindowPort final : public pelk::MainWindowPort {
 public:
  explicit MinimisedMainWindowPort(std::shared_ptr<pelk::MainWindowPort> port) : port_(std::move(port)) {}

  Gtk::Window* heldMainWindow() override { return port_->heldMainWindow(); }
  std::vector<Gtk::Window*> applicationWindows() override { return port_->applicationWindows(); }
  bool isMainWindow(Gtk::Window& window) override { return port_->isMainWindow(window); }
  bool isMinimized(Gtk::Window&) override { return true; }
  void unminimize(Gtk::Window&) override {}
  void bringToFront(Gtk::Window& window) override { port_->bringToFront(window); }
  void activateApplication() override { port_->activateApplication(); }
  sigc::connection observeMinimized(Gtk::Window&, std::function<void()>) override { return {}; }

 private:
  std::shared_ptr<pelk::MainWindowPort> port_;
};

pelk::core::awaitable<void> ensureMainWindowInto(std::shared_ptr<pelk::MainWindowPresenter> presenter,
                                                 std::function<void()> openWindow, std::optional<bool>* result) {
  pelk::core::awaitable<bool> ensuring = presenter->ensureMainWindow(std::move(openWindow));
  *result = co_await std::move(ensuring);
}

// Whatever shows the closed main window again, not only the application's activation, shows it
// with new content, and the window holder keeps it: here the menu bar bringing forward the window
// it holds, right after a close or once a restore wait that the window's close interrupted is over.
TEST_F(PelkDesktopAppShellTest, AClosedMainWindowShownAgainByTheMenuBarHasNewContentAndStaysHeld) {
  runApp([](PelkDesktopApp& app) {
    pelk::MainWindow* window = app.mainWindow();
    ASSERT_NE(window, nullptr);
    const std::shared_ptr<pelk::WindowStateManager> windowState = app.services().windowStateManager();
    auto gtkPort = std::make_shared<pelk::GtkMainWindowPort>(
        app, windowState, [](Gtk::Window& shown) { return dynamic_cast<pelk::MainWindow*>(&shown) != nullptr; });
    const auto clock = std::make_shared<pelk::test::ManualClock>();

    // Shown again with content of its own, not the closed window's, and held.
    const auto expectShownWithNewContent = [&] {
      EXPECT_TRUE(window->get_visible());
      auto* content = dynamic_cast<ContentView*>(window->get_child());
      ASSERT_NE(content, nullptr) << "shown without content";
      EXPECT_EQ(g_object_get_data(G_OBJECT(content->gobj()), "closed"), nullptr) << "the closed window's content";
      EXPECT_TRUE(content->get_mapped());
      EXPECT_NE(content->screenWidget(), nullptr);
      EXPECT_EQ(window->get_application().get(), &app) << "shown outside the application";
      EXPECT_EQ(windowState->mainWindow(), window) << "the open window was forgotten";
    };
    const auto markClosedContent = [&] {
      g_object_set_data(G_OBJECT(window->get_child()->gobj()), "closed", GINT_TO_POINTER(1));
    };

    {
      SCOPED_TRACE("brought forward in the turn of the close, while still held");
      pelk::test::settleMainLoop();
      ASSERT_EQ(windowState->mainWindow(), window);
      markClosedContent();
      window->close();
      ASSERT_FALSE(window->get_visible());
      gtkPort->bringToFront(*window);
      pelk::test::settleMainLoop();
      expectShownWithNewContent();
    }
    {
      SCOPED_TRACE("brought forward after a restore wait that the window's close interrupted");
      const auto presenter = std::make_shared<pelk::MainWindowPresenter>(
          pelk::MainWindowPresenter::Collaborators{.windows = std::make_shared<MinimisedMainWindowPort>(gtkPort),
                                                   .bridge = app.services().bridgeManager(),
                                                   .clock = clock});
      pelk::test::settleMainLoop();
      ASSERT_EQ(windowState->mainWindow(), window);
      std::optional<bool> result;
      int opens = 0;
      pelk::core::spawn(pelk::core::mainExecutor(), [presenter, &opens, &result] {
        return ensureMainWindowInto(presenter, [&opens] { ++opens; }, &result);
      });
      ASSERT_TRUE(iterateMainUntil([&] { return clock->pendingSleeps() == 1; })) << "no restore wait";
      markClosedContent();
      window->close();
      pelk::test::settleMainLoop();
      ASSERT_FALSE(window->get_visible());
      ASSERT_EQ(windowState->mainWindow(), nullptr);

      pelk::test::runMain([clock]() -> pelk::core::awaitable<void> {
        const pelk::core::Duration by = pelk::core::seconds(pelk::MainWindowPresenter::restoreTimeout);
        co_await clock->advance(by);
      });
      ASSERT_TRUE(iterateMainUntil([&] { return result.has_value(); }));
      EXPECT_EQ(result, std::optional<bool>(true));
      EXPECT_EQ(opens, 0);
      pelk::test::settleMainLoop();
      expectShownWithNewContent();
    }
  });
}

TEST_F(PelkDesktopAppShellTest, SettingsWindowOpensFromItsActionWithTheFourPanes) {
  runApp([](PelkDesktopApp& app) {
    EXPECT_EQ(app.settingsWindow(), nullptr);
    EXPECT_THAT(app.get_accels_for_action("app.settings"), Contains("<Control>comma"));
    app.activate_action("settings");
    Gtk::Window* window = app.settingsWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->get_visible());
    auto* view = dynamic_cast<pelk::SettingsView*>(window->get_child());
    ASSERT_NE(view, nullptr);
    std::vector<std::string> names;
    for (int i = 0; i < view->get_n_pages(); ++i) names.push_back(view->get_nth_page(i)->get_name());
    EXPECT_THAT(names, ElementsAre("General", "Audio & Video", "Sync", "About"));

    // Asking again brings back the same window.
    window->close();
    app.activate_action("settings");
    EXPECT_EQ(app.settingsWindow(), window);
    EXPECT_TRUE(window->get_visible());
  });
}

TEST_F(PelkDesktopAppShellTest, AboutItemShowsTheSettingsWindowOnItsAboutPane) {
  runApp([](PelkDesktopApp& app) {
    for (int round = 0; round < 2; ++round) {
      app.activate_action("about");
      Gtk::Window* window = app.settingsWindow();
      ASSERT_NE(window, nullptr);
      EXPECT_TRUE(window->get_visible());
      auto* view = dynamic_cast<pelk::SettingsView*>(window->get_child());
      ASSERT_NE(view, nullptr);
      EXPECT_EQ(view->get_current_page(), pelk::SettingsView::about) << "round " << round;
      view->set_current_page(pelk::SettingsView::general);
      window->close();
    }
  });
}

TEST_F(PelkDesktopAppShellTest, EachViewCommandPostsExactlyItsOneNotificationWithItsKeyEquivalent) {
  const std::vector<std::string_view> allNames = {pelk::AppNotificationName::reloadWebView,
                                                  pelk::AppNotificationName::resetZoom,
                                                  pelk::AppNotificationName::zoomIn,
                                                  pelk::AppNotificationName::zoomOut,
                                                  pelk::AppNotificationName::sessionStateChanged,
                                                  pelk::AppNotificationName::shareNotificationsChanged,
                                                  pelk::AppNotificationName::activeOrgChanged,
                                                  pelk::AppNotificationName::backendConfigurationChanged};
  std::map<std::string, int> posts;
  std::vector<pelk::core::NotificationCenter::Observer> observers;
  for (std::string_view name : allNames) {
    observers.push_back(pelk::core::NotificationCenter::defaultCenter().addObserver(
        std::string(name), [&posts, name = std::string(name)] { ++posts[name]; }));
  }

  struct Expected {
    const char* action;
    const char* accelerator;
    std::string_view notification;
  };
  const std::vector<Expected> table = {{"reload", "<Control>r", pelk::AppNotificationName::reloadWebView},
                                       {"reset-zoom", "<Control>0", pelk::AppNotificationName::resetZoom},
                                       {"zoom-in", "<Control>plus", pelk::AppNotificationName::zoomIn},
                                       {"zoom-out", "<Control>minus", pelk::AppNotificationName::zoomOut}};
  runApp([&](PelkDesktopApp& app) {
    for (const Expected& command : table) {
      posts.clear();
      EXPECT_THAT(app.get_accels_for_action(std::string("app.") + command.action), Contains(command.accelerator));
      // No web view exists: the command posts all the same.
      app.activate_action(command.action);
      EXPECT_EQ(posts, (std::map<std::string, int>{{std::string(command.notification), 1}})) << command.action;
    }
  });
}

TEST_F(PelkDesktopAppShellTest, MenusHoldTheUpdateCommandAndTheViewCommandsInOrder) {
  // The titles of a menu's items, a section at a time.
  std::function<std::vector<std::vector<std::string>>(const Glib::RefPtr<Gio::MenuModel>&)> sections =
      [](const Glib::RefPtr<Gio::MenuModel>& menu) {
        std::vector<std::vector<std::string>> result;
        for (int i = 0; i < menu->get_n_items(); ++i) {
          auto section = menu->get_item_link(i, Gio::MenuModel::Link::SECTION);
          std::vector<std::string> titles;
          for (int j = 0; section && j < section->get_n_items(); ++j) {
            gchar* label = nullptr;
            g_menu_model_get_item_attribute(section->gobj(), j, G_MENU_ATTRIBUTE_LABEL, "s", &label);
            titles.push_back(label ? label : "");
            g_free(label);
          }
          result.push_back(titles);
        }
        return result;
      };
  runApp([&](PelkDesktopApp& app) {
    Glib::RefPtr<Gio::MenuModel> menubar = app.get_menubar();
    ASSERT_TRUE(menubar);
    ASSERT_EQ(menubar->get_n_items(), 2);
    auto applicationMenu = menubar->get_item_link(0, Gio::MenuModel::Link::SUBMENU);
    auto viewMenu = menubar->get_item_link(1, Gio::MenuModel::Link::SUBMENU);
    ASSERT_TRUE(applicationMenu && viewMenu);
    // The update command comes right after the application-information item, in its group.
    EXPECT_EQ(sections(applicationMenu).front(), (std::vector<std::string>{"About Pelk", "Check for Updates\u2026"}));
    EXPECT_EQ(sections(viewMenu),
              (std::vector<std::vector<std::string>>{{"Reload"}, {"Actual Size", "Zoom In", "Zoom Out"}}));
  });
}

TEST_F(PelkDesktopAppShellTest, AppearanceSettingForcesTheSchemeAndFollowsChangesWhileRunning) {
  const bool start = preferDark();
  runApp([&](PelkDesktopApp&) {
    const auto& settings = settings_;
    EXPECT_EQ(preferDark(), start) << "with no setting the system's scheme applies";
    // Changes arrive through the store's change signal on the main loop.
    struct Step {
      const char* mode;
      bool dark;
    };
    for (const Step& step : std::vector<Step>{{"dark", true},
                                              {"light", false},
                                              {"dark", true},
                                              {"Dark", start},
                                              {"dark", true},
                                              {"system", start},
                                              {"dark", true},
                                              {"", start}}) {
      settings->set(PelkDesktopApp::appearanceModeKey, step.mode);
      EXPECT_TRUE(iterateMainUntil([&] { return preferDark() == step.dark; })) << "mode \"" << step.mode << "\"";
    }
    settings->set(PelkDesktopApp::appearanceModeKey, "dark");
    ASSERT_TRUE(iterateMainUntil([&] { return preferDark(); }));
    settings->remove(PelkDesktopApp::appearanceModeKey);
    EXPECT_TRUE(iterateMainUntil([&] { return preferDark() == start; })) << "a removed setting means \"system\"";
  });
  EXPECT_EQ(preferDark(), start) << "the display's setting outlives the application changed";
}

TEST_F(PelkDesktopAppShellTest, ASettingChangedJustBeforeQuittingIsSavedWhenRunReturns) {
  // Writer jobs that never run on their own, so only a flush puts the change on disk. Never
  // destroyed: a store may queue a job on it for as long as it lives.
  static auto* const heldWrites = new boost::asio::io_context;
  settings_ = std::make_shared<pelk::core::SettingsStore>(home_.settingsFile(), heldWrites->get_executor(),
                                                          &pelk::core::AtomicFile::write);
  services_ = pelk::test::makeTestAppServices(home_, settings_);
  runApp([&](PelkDesktopApp&) { settings_->set("sidebarWidth", 240.5); });

  std::ifstream saved(home_.settingsFile());
  ASSERT_TRUE(saved) << "nothing was saved";
  EXPECT_EQ(nlohmann::json::parse(saved), (nlohmann::json{{"sidebarWidth", 240.5}}));
}

// The sync configuration and the hand-off file are written off the main thread too: the quit
// gives what is still pending its short bound to reach the disk.
TEST_F(PelkDesktopAppShellTest, AFileWriteAskedJustBeforeQuittingIsOnDiskWhenRunReturns) {
  // Writer jobs that never run on their own, so only the quit's flush puts the file on disk.
  // Never destroyed: a writer may queue a job on it for as long as it lives.
  static auto* const heldWrites = new boost::asio::io_context;
  services_ = pelk::test::makeTestAppServices(home_, settings_, [](pelk::AppServices::Platform& platform) {
    platform.fileWriter = std::make_shared<pelk::core::BackgroundFileWriter>(heldWrites->get_executor());
  });
  std::string asked;
  runApp([&](PelkDesktopApp& app) {
    const auto configuration = app.services().mpdConfigManager();
    configuration->teams.set({{"org", pelk::TeamEntry{"org", "Acme", true, {}}}});
    configuration->writeConfig();
    asked = configuration->serializeConfig();
  });

  ASSERT_FALSE(asked.empty());
  std::ifstream saved(pelk::MPDConfigManager::configFile(), std::ios::binary);
  ASSERT_TRUE(saved) << "nothing was written";
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(saved), std::istreambuf_iterator<char>()), asked);
}

TEST(PelkDesktopAppColorSchemeTest, OnlyExactLightAndDarkForceAScheme) {
  using pelk::desktop::ColorScheme;
  EXPECT_EQ(PelkDesktopApp::colorScheme("light"), ColorScheme::light);
  EXPECT_EQ(PelkDesktopApp::colorScheme("dark"), ColorScheme::dark);
  for (const char* other : {"system", "", "Light", "DARK", " dark", "dark ", "auto"}) {
    EXPECT_EQ(PelkDesktopApp::colorScheme(other), std::nullopt) << '"' << other << '"';
  }
}

// The desktop portal's settings, as xdg-desktop-portal offers them, on a connection of its own.
class FakeSettingsPortal {
 public:
  explicit FakeSettingsPortal(std::uint32_t colorScheme) : colorScheme_(colorScheme) {
    bus_ = pelk::test::newSessionBusConnection();
    node_ = g_dbus_node_info_new_for_xml(R"XML(
      <node><interface name="org.freedesktop.portal.Settings">
        <method name="Read"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
        <signal name="SettingChanged"><arg type="s"/><arg type="s"/><arg type="v"/></signal>
      </interface></node>)XML",
                                         nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
           GDBusMethodInvocation* invocation, gpointer data) {
          const gchar* space = nullptr;
          const gchar* key = nullptr;
          g_variant_get(parameters, "(&s&s)", &space, &key);
          if (g_strcmp0(space, "org.freedesktop.appearance") != 0 || g_strcmp0(key, "color-scheme") != 0) {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound",
                                                       "no such setting");
            return;
          }
          // Wrapped twice, as the older portals answer.
          auto* self = static_cast<FakeSettingsPortal*>(data);
          g_dbus_method_invocation_return_value(
              invocation, g_variant_new("(v)", g_variant_new_variant(g_variant_new_uint32(self->colorScheme_))));
        },
        nullptr,
        nullptr,
        {}};
    g_dbus_connection_register_object(bus_, "/org/freedesktop/portal/desktop", node_->interfaces[0], &vtable, this,
                                      nullptr, nullptr);
    owner_ = g_bus_own_name_on_connection(
        bus_, "org.freedesktop.portal.Desktop", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer data) { static_cast<FakeSettingsPortal*>(data)->owned_ = true; },
        nullptr, this, nullptr);
    iterateMainUntil([&] { return owned_; });
  }
  ~FakeSettingsPortal() {
    g_bus_unown_name(owner_);
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
    g_dbus_node_info_unref(node_);
  }
  bool owned() const { return owned_; }

  void change(std::uint32_t colorScheme) {
    colorScheme_ = colorScheme;
    g_dbus_connection_emit_signal(
        bus_, nullptr, "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings", "SettingChanged",
        g_variant_new("(ssv)", "org.freedesktop.appearance", "color-scheme", g_variant_new_uint32(colorScheme)),
        nullptr);
  }

 private:
  std::uint32_t colorScheme_;
  GDBusConnection* bus_ = nullptr;
  GDBusNodeInfo* node_ = nullptr;
  guint owner_ = 0;
  bool owned_ = false;
};

TEST_F(PelkDesktopAppShellTest, SystemAppearanceFollowsTheDesktopPortalUnlessTheSettingForcesOne) {
  const bool start = preferDark();
  ASSERT_FALSE(start) << "the wrapper's display starts light";
  FakeSettingsPortal portal(1);  // prefer dark
  ASSERT_TRUE(portal.owned());
  runApp([&](PelkDesktopApp&) {
    EXPECT_TRUE(iterateMainUntil([] { return preferDark(); })) << "the portal's dark scheme was not followed";
    portal.change(2);  // prefer light
    EXPECT_TRUE(iterateMainUntil([] { return !preferDark(); }));

    const auto& settings = settings_;
    settings->set(PelkDesktopApp::appearanceModeKey, "dark");
    EXPECT_TRUE(iterateMainUntil([] { return preferDark(); }));
    // A forced scheme wins over the system's changes...
    portal.change(2);
    settings->set(PelkDesktopApp::appearanceModeKey, "light");
    EXPECT_TRUE(iterateMainUntil([] { return !preferDark(); }));
    portal.change(1);
    // ...which apply again once the setting asks for the system's.
    settings->set(PelkDesktopApp::appearanceModeKey, "system");
    EXPECT_TRUE(iterateMainUntil([] { return preferDark(); }));
  });
  EXPECT_EQ(preferDark(), start);
}

TEST_F(PelkDesktopAppShellTest, PanelTogglesFromItsActionWithoutATrayHost) {
  runApp([](PelkDesktopApp& app) {
    pelk::MenuBarExtra* extra = app.menuBarExtra();
    ASSERT_NE(extra, nullptr);
    EXPECT_FALSE(extra->panel().get_visible());
    app.activate_action("toggle-panel");
    EXPECT_TRUE(extra->panel().get_visible());
    EXPECT_FALSE(extra->panel().get_decorated());
    app.activate_action("toggle-panel");
    EXPECT_FALSE(extra->panel().get_visible());
    app.activate_action("toggle-panel");
    EXPECT_TRUE(extra->panel().get_visible());
  });
}

TEST_F(PelkDesktopAppShellTest, QuitInThePanelEndsTheApplicationAtOnce) {
  runApp([](PelkDesktopApp& app) {
    app.activate_action("toggle-panel");
    Gtk::Button& quit = app.menuBarExtra()->view().quitButton();
    ASSERT_TRUE(iterateMainUntil([&] { return quit.get_realized(); }));
    quit.activate();
    // No confirmation: the application's own Quit closes every window and ends the loop. The
    // windows go one after the other, so both are waited for.
    EXPECT_TRUE(iterateMainUntil([&] { return !app.menuBarExtra()->panel().get_visible(); }));
    EXPECT_TRUE(iterateMainUntil([&] { return !app.mainWindow()->get_visible(); }));
  });
}

// The menu-bar model's window and question side as the application wires it: a closed main
// window comes back through the open action with new content, and the unshare question sits over
// the open panel and answers the waiting task.
pelk::core::awaitable<void> openMainWindowFromMenuBar(pelk::MenuBarViewModel* model, std::function<void()> openWindow,
                                                      bool* done) {
  pelk::core::awaitable<void> opening = model->openMainWindow(std::move(openWindow));
  co_await std::move(opening);
  *done = true;
}

pelk::core::awaitable<void> askToUnshare(pelk::MenuBarViewModel* model, std::optional<bool>* answer) {
  const std::string title = "Plan";
  const std::string recipient = "Ann";
  pelk::core::awaitable<bool> asking = model->confirmUnshare(title, recipient);
  *answer = co_await std::move(asking);
}

TEST_F(PelkDesktopAppShellTest, MenuBarBringsTheClosedMainWindowBackAndAsksOverThePanel) {
  runApp([](PelkDesktopApp& app) {
    pelk::MainWindow* window = app.mainWindow();
    ASSERT_NE(window, nullptr);
    window->close();
    pelk::test::settleMainLoop();
    ASSERT_FALSE(window->get_visible());
    Gtk::Widget* oldContent = window->get_child();

    bool opened = false;
    int opens = 0;
    pelk::MenuBarViewModel* model = &app.menuBarViewModel();
    pelk::core::spawn(pelk::core::mainExecutor(), [model, &app, &opens, &opened] {
      return openMainWindowFromMenuBar(model, [&app, &opens] { ++opens; app.activate(); }, &opened);
    });
    ASSERT_TRUE(iterateMainUntil([&] { return opened; }));
    EXPECT_EQ(opens, 1);
    EXPECT_TRUE(window->get_visible());
    EXPECT_NE(window->get_child(), oldContent);

    // Shown now: the next open finds it and opens nothing.
    opened = false;
    pelk::core::spawn(pelk::core::mainExecutor(), [model, &app, &opens, &opened] {
      return openMainWindowFromMenuBar(model, [&app, &opens] { ++opens; app.activate(); }, &opened);
    });
    ASSERT_TRUE(iterateMainUntil([&] { return opened; }));
    EXPECT_EQ(opens, 1);

    app.activate_action("toggle-panel");
    pelk::desktop::TrayPanel& panel = app.menuBarExtra()->panel();
    ASSERT_TRUE(panel.get_visible());
    std::optional<bool> answer;
    pelk::core::spawn(pelk::core::mainExecutor(), [model, &answer] { return askToUnshare(model, &answer); });
    Gtk::MessageDialog* dialog = nullptr;
    ASSERT_TRUE(iterateMainUntil([&] {
      for (Gtk::Window* shown : Gtk::Window::list_toplevels()) {
        if (auto* candidate = dynamic_cast<Gtk::MessageDialog*>(shown); candidate && candidate->get_visible()) {
          dialog = candidate;
        }
      }
      return dialog != nullptr;
    }));
    EXPECT_EQ(std::string(dialog->property_text().get_value()), "Unshare Plan?");
    EXPECT_EQ(dialog->get_transient_for(), &panel);
    dialog->response(pelk::MenuBarConfirmations::accepted);
    ASSERT_TRUE(iterateMainUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(answer, std::optional<bool>(true));
    EXPECT_TRUE(panel.get_visible());
  });
}

TEST_F(PelkDesktopAppShellTest, TrayItemRegistersWithThePanelAgainAfterItsRestartAndShowsTheMarks) {
  pelk::fakes::FakeStatusNotifierWatcher watcher(home_.root() / "tray-registrations");
  ASSERT_TRUE(watcher.start());
  runApp([&](PelkDesktopApp& app) {
    pelk::desktop::StatusNotifierItem* item = app.menuBarExtra()->item();
    ASSERT_NE(item, nullptr);
    int registrations = 0;
    item->registeredSignal().connect([&] { ++registrations; });
    ASSERT_TRUE(iterateMainUntil([&] { return item->isRegistered(); })) << "the tray item never registered";
    ASSERT_EQ(watcher.registrations().size(), 1u);
    EXPECT_EQ(watcher.registrations()[0].substr(0, watcher.registrations()[0].find(' ')), item->busName());

    const int before = registrations;  // the first one may have come before this scenario ran
    ASSERT_TRUE(watcher.stop());
    ASSERT_TRUE(watcher.start());
    ASSERT_TRUE(iterateMainUntil([&] { return registrations == before + 1; }))
        << "no registration after the panel restarted";
    EXPECT_EQ(watcher.registrations().size(), 2u);

    // The host's view, from a connection of its own as in another process.
    GDBusConnection* host = pelk::test::newSessionBusConnection();
    ASSERT_NE(host, nullptr);
    // Calls without blocking the main context, which the item needs to answer.
    auto call = [&](const char* interface, const char* method, GVariant* parameters) {
      return pelk::test::callIteratingMain(host, item->busName().c_str(), pelk::desktop::StatusNotifierItem::objectPath,
                                           interface, method, parameters);
    };
    auto property = [&](const char* name) {
      GVariant* reply =
          call("org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
      if (!reply) return std::string("<no reply>");
      GVariant* value = nullptr;
      g_variant_get(reply, "(v)", &value);
      std::string text;
      if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
        text = g_variant_get_string(value, nullptr);
      } else if (g_variant_is_of_type(value, G_VARIANT_TYPE("(sa(iiay)ss)"))) {
        const gchar* description = nullptr;
        g_variant_get(value, "(&s@a(iiay)&s&s)", nullptr, nullptr, nullptr, &description);
        text = description;
      }
      g_variant_unref(value);
      g_variant_unref(reply);
      return text;
    };

    // The images the host is given: the label at 18 and 36 pixels, each ARGB in network order.
    auto pixmaps = [&] {
      std::vector<pelk::desktop::StatusNotifierItem::Pixmap> read;
      GVariant* reply = call("org.freedesktop.DBus.Properties", "Get",
                             g_variant_new("(ss)", "org.kde.StatusNotifierItem", "IconPixmap"));
      if (!reply) return read;
      GVariant* value = nullptr;
      g_variant_get(reply, "(v)", &value);
      read = pelk::test::iconPixmaps(value);
      g_variant_unref(value);
      g_variant_unref(reply);
      return read;
    };
    // A pixel (x, y) of the 18-pixel image as A, R, G, B.
    auto pixel = [](const pelk::desktop::StatusNotifierItem::Pixmap& image, int x, int y) {
      const std::size_t at = (std::size_t(y) * image.width + x) * 4;
      return std::vector<int>{image.argb[at], image.argb[at + 1], image.argb[at + 2], image.argb[at + 3]};
    };

    // The marks follow the model. Neither: the symbolic mark by name, for the host to tint.
    EXPECT_EQ(property("IconName"), pelk::MenuBarIcon::symbolicIconName);
    EXPECT_EQ(property("Status"), "Active");
    struct Marks {
      std::int64_t unread;
      bool live;
      std::vector<int> mark;  // inside the mark's lower commit
      std::vector<int> dot;   // inside the top right dot
    };
    const std::vector<int> clear{0, 0, 0, 0};
    const std::vector<int> blue{255, 0x00, 0x7a, 0xff};
    const std::vector<int> green{255, 0x34, 0xc7, 0x59};
    const std::vector<int> white{255, 255, 255, 255};
    for (const Marks& marks : {Marks{1, false, white, blue}, Marks{0, true, green, clear}, Marks{2, true, green, blue}}) {
      SCOPED_TRACE("unread " + std::to_string(marks.unread) + (marks.live ? ", live" : ""));
      pelk::CollabSession session{.id = "s1", .spaceId = "space", .status = "in_progress"};
      if (marks.live) {
        session.participants = std::map<std::string, std::vector<pelk::ParticipationPeriod>>{
            {"u1", {pelk::ParticipationPeriod{.displayName = "Ann"}}}};
      }
      app.menuBarViewModel().activeSessions = std::vector<pelk::CollabSession>{session};
      app.menuBarViewModel().unreadCount = marks.unread;
      EXPECT_EQ(pelk::MenuBarExtra::label(app.menuBarViewModel()), (pelk::MenuBarIcon{marks.unread > 0, marks.live}));
      EXPECT_EQ(property("IconName"), "");
      const auto images = pixmaps();
      ASSERT_EQ(images.size(), 2u);
      EXPECT_EQ(images[0].width, 18);
      EXPECT_EQ(images[0].height, 18);
      EXPECT_EQ(images[1].width, 36);
      ASSERT_EQ(images[0].argb.size(), 18u * 18u * 4u);
      EXPECT_EQ(pixel(images[0], 5, 13), marks.mark);
      EXPECT_EQ(pixel(images[0], 16, 1), marks.dot);
      EXPECT_EQ(pixel(images[0], 0, 0), clear);
    }
    app.menuBarViewModel().activeSessions = std::vector<pelk::CollabSession>{};
    app.menuBarViewModel().unreadCount = 0;
    EXPECT_EQ(property("IconName"), pelk::MenuBarIcon::symbolicIconName);
    EXPECT_EQ(property("ToolTip"), "");

    // Activation, as the host sends it, opens the panel.
    GVariant* answer = call("org.kde.StatusNotifierItem", "Activate", g_variant_new("(ii)", 0, 0));
    EXPECT_NE(answer, nullptr);
    if (answer) g_variant_unref(answer);
    EXPECT_TRUE(app.menuBarExtra()->panel().get_visible());
    g_object_unref(host);
  });
}

TEST_F(PelkDesktopAppShellTest, ASecondLaunchHandsItsAddressesToTheRunningInstance) {
  std::vector<std::string> opened;
  runApp(
      [&](PelkDesktopApp& app) {
        app.mainWindow()->close();
        // Options and stray words are not GApplication's to act on ("--help" would print help and
        // hand nothing over).
        SecondInstance second({"--help", "pelk-desktop://auth/callback?code=one&state=s1", "stray",
                               "pelk-desktop://auth/callback?code=two"});
        ASSERT_TRUE(iterateMainUntil([&] { return second.exited(); }));
        EXPECT_EQ(second.exitCode(), 0);
        EXPECT_TRUE(iterateMainUntil([&] { return opened.size() == 2; }));
        EXPECT_THAT(opened, ElementsAre("pelk-desktop://auth/callback?code=one&state=s1",
                                        "pelk-desktop://auth/callback?code=two"));
        // Opening brings the main window back.
        EXPECT_TRUE(app.mainWindow()->get_visible());
      },
      [&](PelkDesktopApp& app) {
        app.setOpenURLHandler([&](const std::string& url) {
          opened.push_back(url);
          return pelk::desktop::WebAuthenticationSession::OpenedURL::taken;
        });
      });
}

// The addresses of one Open over the bus that the sign-in leaves get one line, with their count
// and why, however many there are; the log never holds an address.
TEST_F(PelkDesktopAppShellTest, AddressesTheSignInLeavesGetOneLinePerOpenWithTheirCountAndReason) {
  std::vector<std::string> unawaited;
  for (int i = 0; i < 500; ++i) unawaited.push_back("pelk-desktop://auth/callback?code=secret-" + std::to_string(i));
  struct Case {
    bool signInWaiting;
    std::vector<std::string> addresses;
    std::string line;
    std::optional<std::string> taken;
  };
  const std::vector<Case> cases{
      {false, unawaited, "Ignored 500 opened addresses: no sign-in was waiting", std::nullopt},
      {true,
       {"https://app.pelk.dev/welcome?token=secret-w"},
       "Ignored an opened address: not a sign-in callback",
       std::nullopt},
      // The first callback ends the sign-in: none waits for the second.
      {true,
       {"https://example.org/?q=secret-a", "mailto:secret-b@example.org", "pelk-desktop://auth/callback?code=secret-c",
        "pelk-desktop://auth/callback?code=secret-d"},
       "Ignored 3 opened addresses (no sign-in was waiting: 1; not a sign-in callback: 2)",
       "pelk-desktop://auth/callback?code=secret-c"},
  };
  // A browser that opens and does nothing.
  setenv("PELK_URL_LAUNCHER", "/bin/true", 1);
  pelk::test::LogCapture capture;
  runApp([&](PelkDesktopApp&) {
    GDBusConnection* launcher = pelk::test::newSessionBusConnection();
    ASSERT_NE(launcher, nullptr);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.line);
      std::vector<std::optional<std::string>> callbacks;
      auto signIn = std::make_shared<pelk::desktop::WebAuthenticationSession>();
      if (c.signInWaiting) {
        ASSERT_TRUE(signIn->start("https://app.pelk.dev/api/v1/desktop-login", "pelk-desktop",
                                  [&](std::optional<std::string> url, auto) { callbacks.push_back(std::move(url)); }));
      }
      capture.clear();
      std::vector<const char*> addresses;
      for (const std::string& address : c.addresses) addresses.push_back(address.c_str());
      addresses.push_back(nullptr);
      GVariant* reply = pelk::test::callIteratingMain(
          launcher, PelkDesktopApp::applicationId, "/com/pelk/desktop", "org.freedesktop.Application", "Open",
          g_variant_new("(^as@a{sv})", addresses.data(), g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)));
      // No assertion ends the case before the sign-in does: its completion holds this frame.
      EXPECT_NE(reply, nullptr);
      if (reply) g_variant_unref(reply);
      EXPECT_THAT(capture.messages("PelkDesktopApp"), ElementsAre(c.line));
      EXPECT_THAT(capture.messages("WebAuthenticationSession"), IsEmpty());
      for (const auto& record : capture.records()) EXPECT_EQ(record.message.find("secret"), std::string::npos);
      if (c.taken) {
        EXPECT_THAT(callbacks, ElementsAre(c.taken));
      } else {
        EXPECT_EQ(signIn->isPending(), c.signInWaiting);
      }
      signIn->cancel();
    }
    g_object_unref(launcher);
  });
  unsetenv("PELK_URL_LAUNCHER");
}

TEST_F(PelkDesktopAppShellTest, CheckForUpdatesIsDisabledWithoutAFeed) {
  runApp([](PelkDesktopApp& app) {
    EXPECT_FALSE(app.updaterController()->feedURL());
    EXPECT_FALSE(app.get_action_enabled(pelk::CheckForUpdatesView::actionName));
  });
}

TEST_F(PelkDesktopAppShellTest, CheckForUpdatesReadsTheConfiguredFeedAndIsDisabledWhileItRuns) {
  pelk::fakes::FakeService feed;
  feed.setReply("GET", "/feed.json", pelk::fakes::ScriptedReply::json(200, R"({"version": "999.0.0"})"));
  settings_->set(PelkDesktopApp::updateFeedURLKey, feed.webAppURL() + "/feed.json");
  runApp([&](PelkDesktopApp& app) {
    std::optional<pelk::desktop::Updater::CheckResult> shown;
    app.updaterController()->setPresenter([&](const pelk::desktop::Updater::CheckResult& result) { shown = result; });
    ASSERT_TRUE(app.get_action_enabled(pelk::CheckForUpdatesView::actionName));
    app.activate_action(pelk::CheckForUpdatesView::actionName);
    EXPECT_FALSE(app.get_action_enabled(pelk::CheckForUpdatesView::actionName));
    ASSERT_TRUE(iterateMainUntil([&] { return shown.has_value(); }));
    EXPECT_EQ(shown->kind, pelk::desktop::Updater::CheckResult::Kind::updateAvailable);
    EXPECT_EQ(shown->latestVersion, "999.0.0");
    EXPECT_TRUE(app.get_action_enabled(pelk::CheckForUpdatesView::actionName));
  });
  EXPECT_EQ(feed.requests("GET", "/feed.json").size(), 1u);
}

TEST_F(PelkDesktopAppShellTest, MainWindowContentFollowsTheAuthenticationState) {
  runApp([this](PelkDesktopApp&) {
    // Services of its own, and content that is never shown, so no session check interferes.
    const auto services = pelk::test::makeTestAppServices(home_, settings_);
    const auto authManager = services->authManager();
    ContentView content(ContentView::Collaborators{
        .authManager = authManager,
        .bridge = services->bridgeManager(),
        .configuration = services->appConfiguration(),
        .settings = settings_,
        .windowState = services->windowStateManager(),
        .rootNodes = std::make_shared<pelk::core::Published<std::vector<pelk::FileNode>>>(),
        .makeWelcomeView = [] { return Gtk::make_managed<Gtk::Box>(); },
        .makeWebView = [] { return Gtk::make_managed<Gtk::Box>(); },
        .makeSidebar = [] { return Gtk::make_managed<Gtk::Box>(); },
    });
    struct Step {
      pelk::AuthState state;
      ContentScreen screen;
      const char* text;  // the loading screen's message
    };
    const auto loadingText = [&]() -> std::string {
      const auto* loading = dynamic_cast<pelk::BrandedLoadingView*>(content.screenWidget());
      return loading ? loading->message() : "";
    };
    EXPECT_EQ(content.screen(), ContentScreen::loading);
    EXPECT_EQ(loadingText(), "Loading...");
    for (const Step& step : std::vector<Step>{{pelk::AuthState::signingIn, ContentScreen::signingIn, "Signing in..."},
                                              {pelk::AuthState::authenticated, ContentScreen::workspace, ""},
                                              {pelk::AuthState::refreshing, ContentScreen::workspace, ""},
                                              {pelk::AuthState::signedOut, ContentScreen::welcome, ""},
                                              {pelk::AuthState::unknown, ContentScreen::loading, "Loading..."}}) {
      authManager->authState = step.state;
      EXPECT_TRUE(iterateMainUntil([&] { return content.screen() == step.screen; })) << int(step.state);
      EXPECT_EQ(loadingText(), step.text);
    }
  });
}

TEST_F(PelkDesktopAppShellTest, TheFirstWebViewOfASignedInStartTakesOverTheWebProcessesStartedAtStartUp) {
  pelk::fakes::FakeService service;
  service.setAccessToken("token-1");
  service.setRefreshToken("refresh-1");
  settings_->set("backendTarget", "local");
  settings_->set("devServerPort", static_cast<std::int64_t>(service.port()));
  const auto keychain = services_->keychainService();
  ASSERT_TRUE(keychain->save(pelk::AuthManager::tokenKey, "token-1"));
  ASSERT_TRUE(keychain->save(pelk::AuthManager::refreshTokenKey, "refresh-1"));
  runApp([&](PelkDesktopApp& app) {
    auto* content = dynamic_cast<ContentView*>(app.mainWindow()->get_child());
    ASSERT_NE(content, nullptr);
    ASSERT_TRUE(iterateMainUntil([&] { return content->screen() == ContentScreen::workspace; }));
    ASSERT_NE(app.warmView(), nullptr);
    EXPECT_FALSE(app.warmView()->take()) << "the workspace's web view did not take the warm view";
    EXPECT_TRUE(iterateMainUntil([&] { return !service.requests("GET", "/welcome").empty(); }));
  });
  keychain->remove(pelk::AuthManager::tokenKey);
  keychain->remove(pelk::AuthManager::refreshTokenKey);
}

// The names of the cookies for `domain` in the session, read through WebKit's own cookie manager.
std::set<std::string> cookieNames(WebKitNetworkSession* session, const std::string& domain) {
  struct Reading {
    std::set<std::string> names;
    std::string domain;
    bool done = false;
  } reading{.domain = domain};
  webkit_cookie_manager_get_all_cookies(
      webkit_network_session_get_cookie_manager(session), nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* reading = static_cast<Reading*>(data);
        GList* cookies = webkit_cookie_manager_get_all_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, nullptr);
        for (GList* item = cookies; item; item = item->next) {
          auto* cookie = static_cast<SoupCookie*>(item->data);
          if (reading->domain == soup_cookie_get_domain(cookie)) reading->names.insert(soup_cookie_get_name(cookie));
        }
        g_list_free_full(cookies, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
        reading->done = true;
      },
      &reading);
  EXPECT_TRUE(iterateMainUntil([&] { return reading.done; })) << "WebKit never listed its cookies";
  return reading.names;
}

// A sign-out clears the service's cookies from the session the page uses: the token cookie of the
// page's first load among them.
TEST_F(PelkDesktopAppShellTest, ASignOutFromThePageClearsTheServicesCookiesFromThePagesOwnSession) {
  pelk::fakes::FakeService service;
  pelk::test::serveBridgeRecorder(service, *settings_);
  const auto keychain = services_->keychainService();
  ASSERT_TRUE(keychain->save(pelk::AuthManager::tokenKey, "token-1"));
  ASSERT_TRUE(keychain->save(pelk::AuthManager::refreshTokenKey, "refresh-1"));
  pelk::test::LogCapture logs;
  runApp([&](PelkDesktopApp& app) {
    WebKitWebView* view = nullptr;
    ASSERT_TRUE(iterateMainUntil([&] {
      return (view = pelk::test::workspacePage(app)) && !pelk::test::tokensReceived(view).empty();
    })) << "the signed-in page never showed";
    WebKitNetworkSession* session = webkit_web_view_get_network_session(view);
    ASSERT_THAT(cookieNames(session, "127.0.0.1"), Contains("__pelk_token"));

    pelk::test::evaluateInPage(view, "window.webkit.messageHandlers.pelkBridge.postMessage({type: 'signOut'}); true");
    ASSERT_TRUE(iterateMainUntil([&] {
      const auto lines = logs.messages("AuthManager");
      return std::any_of(lines.begin(), lines.end(),
                         [](const std::string& line) { return line.starts_with("Cleared desktop web auth state"); });
    })) << "the sign-out never cleared the web state";
    EXPECT_THAT(cookieNames(session, "127.0.0.1"), IsEmpty());
  });
  keychain->remove(pelk::AuthManager::tokenKey);
  keychain->remove(pelk::AuthManager::refreshTokenKey);
}

TEST_F(PelkDesktopAppShellTest, TheWebProcessesStartedAtStartUpAreLetGoWhenNoSessionIsStored) {
  services_->keychainService()->remove(pelk::AuthManager::tokenKey);
  runApp([](PelkDesktopApp& app) {
    const auto authManager = app.services().authManager();
    ASSERT_TRUE(iterateMainUntil([&] { return authManager->authState.get() == pelk::AuthState::signedOut; }));
    EXPECT_EQ(app.warmView(), nullptr);
  });
}

}  // namespace
