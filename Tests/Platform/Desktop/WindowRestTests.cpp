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
  WindowRest rest_{clock_,
                   [this] {
                     ++drawing_;
                     calls_.push_back("drawing");
                   },
                   [this](bool framesPainted) {
                     ++rested_;
                     restsAfterPaint_.push_back(framesPainted);
                     calls_.push_back("rested");
                   },
                   [this](std::size_t windowFrameBytes, bool byInput) {
                     calls_.push_back("resuming " + std::to_string(windowFrameBytes) + (byInput ? " by input" : ""));
                   }};
  Gtk::Window window_;
  Gtk::DrawingArea area_;
};

TEST_F(WindowRestTest, RestsOnceTheFramesHaveStoppedAndDrawsAgainAtTheNextFrame) {
  const core::Duration half = WindowRest::restPeriod / 2;
  // Frames every half rest period: never a rest.
  for (int frame = 0; frame < 6; ++frame) {
    rest_.framePainted();
    advance(half);
  }
  EXPECT_EQ(drawing_, 1) << "the first frame starts the drawing, once";
  EXPECT_EQ(rested_, 0) << "rested while frames came";
  advance(WindowRest::restPeriod - half);
  EXPECT_EQ(rested_, 1) << "a rest period after the last frame";
  advance(10s);
  EXPECT_EQ(rested_, 1) << "rested again while nothing was drawn";
  rest_.framePainted();
  EXPECT_EQ(drawing_, 2) << "the first frame after the rest";
  advance(WindowRest::restPeriod - 1ms);
  EXPECT_EQ(rested_, 1);
  advance(1ms);
  EXPECT_EQ(rested_, 2) << "the next rest";
}

// A scroll's frames, and after a pause the fade of WebKit's overlay scrollbar (which starts some
// 2.1-2.4 s after the scroll's last frame and runs for about 3 s): one rest, after the fade, and
// no resume for the fade's frames.
TEST_F(WindowRestTest, AScrollAndItsScrollbarsFadeRestOnce) {
  const auto frames = [this](core::Duration length) {
    for (core::Duration at{0}; at < length; at += 50ms) {
      rest_.frameStarting(4096);
      rest_.framePainted();
      advance(50ms);
    }
  };
  for (const core::Duration pause : {2100ms, 2400ms}) {
    SCOPED_TRACE(testing::Message() << "a fade " << pause.count() << " ms after the scroll");
    calls_.clear();
    frames(1s);
    advance(pause - 50ms);
    frames(3s);
    advance(WindowRest::restPeriod - 50ms - 1ms);
    EXPECT_EQ(calls_, (std::vector<std::string>{"resuming 4096", "drawing"})) << "before the rest after the fade";
    advance(1ms);
    EXPECT_EQ(calls_, (std::vector<std::string>{"resuming 4096", "drawing", "rested"}));
  }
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

// Input that reaches a window after a rest resumes before any frame, as the frames it leads to are
// still to come: once, the frame it leads to resuming nothing more; and once more where a frame
// that started by itself resumed first. Input keeps the rest away as painted frames do, and a rest
// follows it even where nothing painted.
TEST_F(WindowRestTest, InputResumesBeforeTheFramesItLeadsTo) {
  const core::Duration half = WindowRest::restPeriod / 2;
  rest_.frameStarting(4096);
  rest_.framePainted();
  advance(WindowRest::restPeriod);
  calls_.clear();

  rest_.inputArriving(8192);
  EXPECT_EQ(calls_, (std::vector<std::string>{"resuming 8192 by input"}));
  advance(half);
  rest_.inputArriving(8192);
  rest_.frameStarting(8192);
  rest_.framePainted();
  advance(WindowRest::restPeriod);
  EXPECT_EQ(calls_, (std::vector<std::string>{"resuming 8192 by input", "drawing", "rested"}));

  calls_.clear();
  for (int input = 0; input < 6; ++input) {
    rest_.inputArriving(8192);
    advance(half);
  }
  EXPECT_EQ(calls_, (std::vector<std::string>{"resuming 8192 by input"})) << "rested while input came";
  advance(WindowRest::restPeriod - half);
  EXPECT_EQ(calls_, (std::vector<std::string>{"resuming 8192 by input", "rested"}));

  calls_.clear();
  rest_.frameStarting(4096);
  rest_.inputArriving(4096);
  rest_.inputArriving(4096);
  rest_.framePainted();
  rest_.inputArriving(4096);
  advance(WindowRest::restPeriod);
  EXPECT_EQ(calls_, (std::vector<std::string>{"resuming 4096", "resuming 4096 by input", "drawing", "rested"}));
  EXPECT_EQ(restsAfterPaint_, (std::vector<bool>{true, true, false, true}))
      << "whether frames painted before each rest";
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
