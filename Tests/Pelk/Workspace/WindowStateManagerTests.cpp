// The holder of the main window, over real GTK windows on the headless wrapper's display.
#include <glib-object.h>
#include <gtest/gtest.h>
#include <gtkmm/window.h>

#include <cstddef>
#include <memory>
#include <vector>

#include "Pelk/Workspace/WindowStateManager.h"
#include "Tests/Support/Desktop/GtkTest.h"
#include "Tests/Support/MainLoopWait.h"

namespace pelk {
namespace {

// How many handlers the window's close-request signal has: each registration of an observer
// adds one.
std::size_t closeHandlers(Gtk::Window& window) {
  const guint signal = g_signal_lookup("close-request", GTK_TYPE_WINDOW);
  // GLib counts matches only by closure, function or data: find them one by one instead.
  std::vector<gulong> found;
  while (const gulong handler =
             g_signal_handler_find(window.gobj(), GSignalMatchType(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_UNBLOCKED),
                                   signal, 0, nullptr, nullptr, nullptr)) {
    g_signal_handler_block(window.gobj(), handler);
    found.push_back(handler);
  }
  for (const gulong handler : found) g_signal_handler_unblock(window.gobj(), handler);
  return found.size();
}

// Windows that hide when closed, as the main window does.
std::unique_ptr<Gtk::Window> makeWindow() {
  auto window = std::make_unique<Gtk::Window>();
  window->set_hide_on_close(true);
  return window;
}

class WindowStateManagerTest : public test::GtkTest {
 protected:
  void TearDown() override {
    for (auto* window : {first.get(), second.get()}) {
      if (window) window->destroy();
    }
    test::GtkTest::TearDown();
  }

  std::shared_ptr<WindowStateManager> manager = std::make_shared<WindowStateManager>();
  std::unique_ptr<Gtk::Window> first = makeWindow();
  std::unique_ptr<Gtk::Window> second = makeWindow();
};

TEST_F(WindowStateManagerTest, NoWindowChangesNothingAndTheSameWindowTwiceHasOneObserver) {
  const std::size_t baseline = closeHandlers(*first);
  manager->setMainWindow(nullptr);
  EXPECT_EQ(manager->mainWindow(), nullptr);
  manager->setMainWindow(first.get());
  manager->setMainWindow(first.get());
  manager->setMainWindow(nullptr);
  EXPECT_EQ(manager->mainWindow(), first.get());
  EXPECT_EQ(closeHandlers(*first), baseline + 1);
}

TEST_F(WindowStateManagerTest, AnotherWindowReplacesTheFirstAndItsObserver) {
  const std::size_t baseline = closeHandlers(*first);
  manager->setMainWindow(first.get());
  manager->setMainWindow(second.get());
  EXPECT_EQ(manager->mainWindow(), second.get());
  EXPECT_EQ(closeHandlers(*first), baseline);
  EXPECT_EQ(closeHandlers(*second), baseline + 1);

  // The first window closing no longer concerns the holder.
  first->present();
  first->close();
  test::settleMainLoop();
  EXPECT_EQ(manager->mainWindow(), second.get());
}

TEST_F(WindowStateManagerTest, ClosingTheHeldWindowForgetsItAfterTheClose) {
  const std::size_t baseline = closeHandlers(*first);
  first->present();
  manager->setMainWindow(first.get());
  first->close();
  test::settleMainLoop();
  EXPECT_EQ(manager->mainWindow(), nullptr);
  EXPECT_EQ(closeHandlers(*first), baseline);
  // Shown again, the window is registered anew by its content.
  first->present();
  manager->setMainWindow(first.get());
  EXPECT_EQ(manager->mainWindow(), first.get());
}

TEST_F(WindowStateManagerTest, AClearingThatComesAfterANewRegistrationKeepsAnOpenWindow) {
  struct Case {
    const char* name;
    bool closingWindowAgain;  // the closing window itself is handed over again, not another one
    bool shownAgain;          // ...after being shown again before the clearing runs
    bool held;                // what the holder holds once the clearing has run
  };
  for (const Case& c : {Case{"another window", false, false, true},
                        // Handed over while still held, the window changes nothing; it did close,
                        // so the clearing that follows forgets it.
                        Case{"the closing window, still closed", true, false, false},
                        // Reopened in the same main-loop turn: open again, it stays held.
                        Case{"the closing window, shown again", true, true, true}}) {
    SCOPED_TRACE(c.name);
    first->present();
    manager->setMainWindow(first.get());
    first->close();  // its clearing waits for the main loop
    ASSERT_FALSE(first->get_visible());
    if (c.shownAgain) first->present();
    Gtk::Window* next = c.closingWindowAgain ? first.get() : second.get();
    manager->setMainWindow(next);
    test::settleMainLoop();
    EXPECT_EQ(manager->mainWindow(), c.held ? next : nullptr);
    if (c.held) {
      // Still observed: its next close forgets it.
      next->present();
      next->close();
      test::settleMainLoop();
      EXPECT_EQ(manager->mainWindow(), nullptr);
    }
    first->hide();
  }
}

TEST_F(WindowStateManagerTest, ClearingAnotherWindowKeepsTheHeldOne) {
  manager->setMainWindow(first.get());
  manager->clearMainWindow(second.get());
  manager->clearMainWindow(nullptr);
  EXPECT_EQ(manager->mainWindow(), first.get());
  manager->clearMainWindow(first.get());
  EXPECT_EQ(manager->mainWindow(), nullptr);
}

TEST_F(WindowStateManagerTest, ADestroyedWindowIsNotHeldAndItsLateClearingChangesNothing) {
  first->present();
  manager->setMainWindow(first.get());
  first->close();
  first.reset();  // gone before its clearing runs
  EXPECT_EQ(manager->mainWindow(), nullptr);
  // A new window, possibly at the old one's address, registered before that clearing runs.
  first = makeWindow();
  manager->setMainWindow(first.get());
  test::settleMainLoop();
  EXPECT_EQ(manager->mainWindow(), first.get());
}

TEST_F(WindowStateManagerTest, TheHolderGoingFirstLeavesTheWindowAndItsCloseAlone) {
  first->present();
  const std::size_t baseline = closeHandlers(*first);
  manager->setMainWindow(first.get());
  first->close();
  manager.reset();
  test::settleMainLoop();
  EXPECT_EQ(closeHandlers(*first), baseline);
}

}  // namespace
}  // namespace pelk
