#pragma once

#include <gtk/gtk.h>
#include <gtkmm/window.h>

#include <chrono>
#include <memory>

#include "Pelk/Account/WelcomeView.h"
#include "Platform/Core/NotificationCenter.h"
#include "Tests/Pelk/Account/AuthManagerTest.h"
#include "Tests/Support/Desktop/FrameWait.h"
#include "Tests/Support/MainLoopWait.h"
#include "Tests/Support/ManualClock.h"

namespace pelk::test {

// A welcome screen in a window on the headless display, over the authentication manager of
// AuthManagerTest, with its animations on a test clock of their own and the picker's unlock flag
// of its own (so no test inherits another's taps).
class WelcomeViewTest : public AuthManagerTest {
 protected:
  void TearDown() override {
    closeWindow();
    AuthManagerTest::TearDown();
  }

  // Shows a new welcome screen posting on `center` and waits until it is on screen.
  WelcomeView& showWelcome(core::NotificationCenter& center) {
    closeWindow();
    window = std::make_unique<Gtk::Window>();
    window->set_default_size(900, 700);
    view = Gtk::make_managed<WelcomeView>(WelcomeView::Collaborators{
        .authManager = auth,
        .settings = settings(),
        .notifications = &center,
        .clock = animationClock,
        .envPickerUnlocked = &unlocked,
    });
    window->set_child(*view);
    window->present();
    EXPECT_TRUE(iterateMainUntil([this] { return view->get_mapped() && view->get_width() > 0; }));
    return *view;
  }

  void closeWindow() {
    view = nullptr;
    if (!window) return;
    window->destroy();
    window.reset();
    drainMain();
  }

  // Moves the animations' time on and lets the screen apply it.
  void advance(double seconds) {
    runMain([this, seconds]() -> core::awaitable<void> {
      const core::Duration by = core::seconds(seconds);
      co_await animationClock->advance(by);
    });
    if (view) view->updateAnimations();
  }

  // Waits until the window has drawn a frame with what changed in `widget`: a widget's
  // snapshot taken before then may still be the previous frame's.
  static void waitForFrame(Gtk::Widget& widget) {
    GdkFrameClock* frameClock = gtk_widget_get_frame_clock(widget.gobj());
    ASSERT_NE(frameClock, nullptr);
    bool painted = false;
    const gulong handler = g_signal_connect_swapped(
        frameClock, "after-paint", G_CALLBACK(+[](bool* flag) { *flag = true; }), &painted);
    widget.queue_draw();
    EXPECT_TRUE(iterateMainUntil([&] { return painted; }));
    g_signal_handler_disconnect(frameClock, handler);
  }

  // Single taps as the label's click gesture reports them.
  static void tap(Gtk::Widget& widget, int times) {
    GListModel* controllers = gtk_widget_observe_controllers(widget.gobj());
    GtkGesture* click = nullptr;
    for (guint i = 0; i < g_list_model_get_n_items(controllers); ++i) {
      GObject* controller = static_cast<GObject*>(g_list_model_get_item(controllers, i));
      if (GTK_IS_GESTURE_CLICK(controller)) click = GTK_GESTURE(controller);
      g_object_unref(controller);
    }
    g_object_unref(controllers);
    ASSERT_NE(click, nullptr) << "no click gesture on the widget";
    for (int i = 0; i < times; ++i) g_signal_emit_by_name(click, "released", 1, 0.0, 0.0);
  }

  static bool hasClickGesture(Gtk::Widget& widget) {
    GListModel* controllers = gtk_widget_observe_controllers(widget.gobj());
    bool found = false;
    for (guint i = 0; i < g_list_model_get_n_items(controllers); ++i) {
      GObject* controller = static_cast<GObject*>(g_list_model_get_item(controllers, i));
      found = found || GTK_IS_GESTURE_CLICK(controller);
      g_object_unref(controller);
    }
    g_object_unref(controllers);
    return found;
  }

  std::shared_ptr<ManualClock> animationClock = std::make_shared<ManualClock>();
  bool unlocked = false;
  std::unique_ptr<Gtk::Window> window;
  WelcomeView* view = nullptr;
};

}  // namespace pelk::test
