/*
 * Drives IdleHeapTrim with a ManualClock and counts the calls of its give-back callback. It checks
 * that a give-back comes only after frames stop for a rest period, and only once per rest. Time
 * moves only when a test advances the clock, so each expectation sees just the timers due by then.
 * The second test paints real frames of a watched GTK window, both before and after the window is
 * realized anew.
 */
#include "Platform/Desktop/IdleHeapTrim.h"

#include <gdkmm/frameclock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/window.h>

#include <chrono>
#include <memory>

#include "Tests/Support/Desktop/GtkTest.h"
#include "Tests/Support/MainLoopWait.h"
#include "Tests/Support/ManualClock.h"
#include "Tests/Support/RunMain.h"

namespace pelk::desktop {
namespace {

using namespace std::chrono_literals;
using test::ManualClock;

class IdleHeapTrimTest : public test::GtkTest {
 protected:
  void advance(core::Duration by) {
    test::runMain([this, by]() -> core::awaitable<void> { co_await clock_->advance(by); });
  }

  // Declared before trim_, so the clock and the counter are built before trim_'s initializer uses
  // them.
  const std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  int givenBack_ = 0;
  IdleHeapTrim trim_{clock_, [this] { ++givenBack_; }};
};

TEST_F(IdleHeapTrimTest, GivesBackOnceTheFramesHaveRestedAndOncePerRest) {
  // Frames every half second: never a rest.
  for (int frame = 0; frame < 6; ++frame) {
    trim_.framePainted();
    advance(500ms);
  }
  EXPECT_EQ(givenBack_, 0) << "given back while frames came";
  advance(500ms);
  EXPECT_EQ(givenBack_, 1) << "a rest period after the last frame";
  advance(10s);
  EXPECT_EQ(givenBack_, 1) << "given back again while nothing was drawn";
  trim_.framePainted();
  // These numbers set the rest at one second: 999 ms after a frame gives nothing back, and the
  // 1000th millisecond does.
  advance(999ms);
  EXPECT_EQ(givenBack_, 1);
  advance(1ms);
  EXPECT_EQ(givenBack_, 2) << "the next rest";
}

TEST_F(IdleHeapTrimTest, AWatchedWindowsFramesCountInEveryRealization) {
  Gtk::Window window;
  Gtk::DrawingArea area;
  area.set_content_width(64);
  area.set_content_height(64);
  window.set_child(area);
  trim_.watch(window);

  // Shows `window` and waits for its frame clock to have painted a frame.
  const auto drawAFrame = [&] {
    window.present();
    test::iterateMainUntil([&] { return window.get_mapped(); });
    int painted = 0;
    sigc::connection paint = window.get_frame_clock()->signal_paint().connect([&] { ++painted; });
    area.queue_draw();
    EXPECT_TRUE(test::iterateMainUntil([&] { return painted > 0; })) << "no frame was drawn";
    paint.disconnect();
  };

  drawAFrame();
  advance(IdleHeapTrim::restPeriod);
  EXPECT_EQ(givenBack_, 1) << "the window's frame was not seen";

  // A window realized anew draws with a new frame clock.
  window.hide();
  // Unrealizing after hiding makes the next present realize the window again.
  gtk_widget_unrealize(GTK_WIDGET(window.gobj()));
  drawAFrame();
  advance(IdleHeapTrim::restPeriod);
  EXPECT_EQ(givenBack_, 2) << "the frame of the window's next realization was not seen";
  window.hide();
}

}  // namespace
}  // namespace pelk::desktop
