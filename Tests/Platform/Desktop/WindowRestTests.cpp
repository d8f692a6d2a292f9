#include <gdkmm/frameclock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/window.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Desktop/WindowRest.h"
#include "Tests/Support/Desktop/GtkTest.h"
#include "Tests/Support/MainLoopWait.h"
#include "Tests/Support/ManualClock.h"
#include "Tests/Support/RunMain.h"

namespace pelk::desktop {
namespace {

using namespace std::chrono_literals;
using test::ManualClock;

class WindowRestTest : public test::GtkTest {
 protected:
  void advance(core::Duration by) {
    test::runMain([this, by]() -> core::awaitable<void> { co_await clock_->advance(by); });
  }

  // A window with something to draw, not shown yet.
  void makeWindow() {
    area_.set_content_width(64);
    area_.set_content_height(64);
    window_.set_child(area_);
  }

  // Shows the window and waits for its frame clock to have painted a frame.
  void drawAFrame() {
    window_.present();
    test::iterateMainUntil([&] { return window_.get_mapped(); });
    int painted = 0;
    sigc::connection paint = window_.get_frame_clock()->signal_paint().connect([&] { ++painted; });
    area_.queue_draw();
    EXPECT_TRUE(test::iterateMainUntil([&] { return painted > 0; })) << "no frame was drawn";
    paint.disconnect();
  }

  const std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  int drawing_ = 0;
  int rested_ = 0;
  // Whether frames painted before each rest.
  std::vector<bool> restsAfterPaint_;
  // The calls in their order; resuming with the window's frame.
  std::vector<std::string> calls_;
  WindowRest rest_{
      clock_,
      [this] {
        ++drawing_;
        calls_.push_back("drawing");
      },
      [this](bool framesPainted) {
        ++rested_;
        restsAfterPaint_.push_back(framesPainted);
        calls_.push_back("rested");
      },
      [this](std::size_t windowFrameBytes) { calls_.push_back("resuming " + std::to_string(windowFrameBytes)); }};
  Gtk::Window window_;
  Gtk::DrawingArea area_;
};

TEST_F(WindowRestTest, RestsOnceTheFramesHaveStoppedAndDrawsAgainAtTheNextFrame) {
  // Frames every half second: never a rest.
  for (int frame = 0; frame < 6; ++frame) {
    rest_.framePainted();
    advance(500ms);
  }
  EXPECT_EQ(drawing_, 1) << "the first frame starts the drawing, once";
  EXPECT_EQ(rested_, 0) << "rested while frames came";
  advance(500ms);
  EXPECT_EQ(rested_, 1) << "a rest period after the last frame";
  advance(10s);
  EXPECT_EQ(rested_, 1) << "rested again while nothing was drawn";
  rest_.framePainted();
  EXPECT_EQ(drawing_, 2) << "the first frame after the rest";
  advance(999ms);
  EXPECT_EQ(rested_, 1);
  advance(1ms);
  EXPECT_EQ(rested_, 2) << "the next rest";
}

// Before the first frame after a rest is drawn, and only then, resuming says how large the
// window's frame is; a frame that starts and paints nothing is followed by a rest all the same, so
// that what resuming made ready is given back.
TEST_F(WindowRestTest, ResumingComesBeforeTheFirstFrameAfterARest) {
  makeWindow();
  rest_.watch(window_);
  drawAFrame();
  drawAFrame();
  const auto surface = window_.get_surface();
  const std::string resuming =
      "resuming " + std::to_string(std::size_t(surface->get_width()) * surface->get_height() *
                                   surface->get_scale_factor() * surface->get_scale_factor() * 4);
  // The first frame of all: before its surface has its size.
  ASSERT_EQ(calls_.size(), 2u);
  EXPECT_EQ(calls_[0].rfind("resuming ", 0), 0u);
  EXPECT_EQ(calls_[1], "drawing");
  calls_.clear();
  advance(WindowRest::restPeriod);
  drawAFrame();
  EXPECT_EQ(calls_, (std::vector<std::string>{"rested", resuming, "drawing"}));

  calls_.clear();
  advance(WindowRest::restPeriod);
  rest_.frameStarting(4096);
  advance(WindowRest::restPeriod);
  EXPECT_EQ(calls_, (std::vector<std::string>{"rested", "resuming 4096", "rested"}));
  EXPECT_EQ(restsAfterPaint_, (std::vector<bool>{true, true, false})) << "whether frames painted before each rest";
  window_.hide();
}

TEST_F(WindowRestTest, AWatchedWindowsFramesCountInEveryRealization) {
  makeWindow();
  rest_.watch(window_);

  drawAFrame();
  advance(WindowRest::restPeriod);
  EXPECT_EQ(rested_, 1) << "the window's frame was not seen";

  // A window realized anew draws with a new frame clock.
  window_.hide();
  gtk_widget_unrealize(GTK_WIDGET(window_.gobj()));
  drawAFrame();
  advance(WindowRest::restPeriod);
  EXPECT_EQ(rested_, 2) << "the frame of the window's next realization was not seen";
  EXPECT_EQ(drawing_, 2);
  window_.hide();
}

TEST_F(WindowRestTest, AWindowShownAgainAndAgainIsWatchedOnce) {
  makeWindow();
  // As an application does: it adds a window again each time it is shown.
  for (int shown = 0; shown < 5; ++shown) {
    rest_.watch(window_);
    drawAFrame();
    window_.hide();
  }
  // The frames the window's clock paints, counted beside those noted.
  int painted = 0;
  sigc::connection paint = window_.get_frame_clock()->signal_paint().connect([&] { ++painted; });
  const std::size_t before = rest_.framesNoted();
  drawAFrame();
  paint.disconnect();
  ASSERT_GT(painted, 0);
  EXPECT_EQ(rest_.framesNoted() - before, std::size_t(painted)) << "calls for " << painted << " frames";
  window_.hide();
}

}  // namespace
}  // namespace pelk::desktop
