#include <gdkmm/frameclock.h>
#include <gtest/gtest.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/window.h>

#include <memory>

#include "Platform/Desktop/FrameMemory.h"
#include "Platform/Desktop/WindowRenderer.h"
#include "Tests/Platform/Desktop/TestMonitors.h"
#include "Tests/Platform/Desktop/XlibFrames.h"
#include "Tests/Support/Desktop/GtkTest.h"
#include "Tests/Support/MainLoopWait.h"
#include "Tests/Support/ManualClock.h"
#include "Tests/Support/RunMain.h"

namespace pelk::desktop {
namespace {

// A window drawn by GTK's cairo renderer on X11, whose frames go through cairo's shared memory.
class FrameMemoryTest : public test::GtkTest {
 protected:
  static constexpr int width = 1024;
  static constexpr int height = 640;

  void SetUp() override {
    GtkTest::SetUp();
    display_ = gdk_display_get_default();
    // Windows realized from now on draw with cairo, as where GL could only be drawn in software.
    WindowRenderer::apply(display_, WindowRenderer::System{.graphicsDevice = false});
    area_.set_content_width(width);
    area_.set_content_height(height);
    area_.set_draw_func([this](const Cairo::RefPtr<Cairo::Context>& cr, int, int) {
      cr->set_source_rgb(shade_, 0.5, 1 - shade_);
      cr->paint();
    });
    window_.set_child(area_);
  }

  void TearDown() override {
    window_.hide();
    g_object_set_data(G_OBJECT(display_), "gsk-renderer", nullptr);
    GtkTest::TearDown();
  }

  void advance(core::Duration by) {
    test::runMain([this, by]() -> core::awaitable<void> { co_await clock_->advance(by); });
  }

  // Shows the window and has it draw `count` frames, the whole window each.
  void drawFrames(int count) {
    window_.present();
    ASSERT_TRUE(test::iterateMainUntil([&] { return window_.get_mapped(); }));
    int painted = 0;
    sigc::connection paint = window_.get_frame_clock()->signal_paint().connect([&] { ++painted; });
    for (int frame = 0; frame < count; ++frame) {
      shade_ = frame / double(count);
      area_.queue_draw();
      EXPECT_TRUE(test::iterateMainUntil([&] { return painted > frame; })) << "no frame was drawn";
    }
    paint.disconnect();
  }

  GdkDisplay* display_ = nullptr;
  const std::shared_ptr<test::ManualClock> clock_ = std::make_shared<test::ManualClock>();
  Gtk::Window window_;
  Gtk::DrawingArea area_;
  double shade_ = 0;
};

TEST_F(FrameMemoryTest, ThePoolIsKeptWhileTheWindowsDrawAndGivenBackWhenTheyRest) {
  constexpr long slackKiB = 256;
  FrameMemory memory(display_, FrameMemory::Keeps{.xlibPool = true}, clock_);
  ASSERT_TRUE(memory.keeps().xlibPool) << "the display is not X11's";
  EXPECT_FALSE(memory.keeps().heap);
  memory.watch(window_);
  const long before = test::residentSharedMemoryKiB();
  EXPECT_EQ(memory.pool(), nullptr) << "a pool before any frame";

  drawFrames(5);
  ASSERT_NE(memory.pool(), nullptr) << "no pool while the window draws";
  // The headless wrapper's screen: 1280 x 800.
  EXPECT_EQ(memory.pool()->frameBytes(), std::size_t{1280} * 800 * 4) << "the largest monitor's frame";
  EXPECT_GT(test::residentSharedMemoryKiB() - before, long{width} * height * 4 / 1024)
      << "KiB of shared memory resident while the window draws";

  advance(WindowRest::restPeriod);
  EXPECT_EQ(memory.pool(), nullptr) << "the pool kept while the window rests";
  EXPECT_LT(test::residentSharedMemoryKiB() - before, slackKiB) << "KiB of shared memory left resident at rest";

  drawFrames(1);
  EXPECT_NE(memory.pool(), nullptr) << "no pool for the frames after the rest";
}

// Monitors plugged in or given another scale: while the window draws, the pool is made again for
// the new largest frame at once; while it rests, none is made, and the next frame's is of the size
// the monitors have then.
TEST_F(FrameMemoryTest, ThePoolFollowsTheLargestMonitor) {
  constexpr auto bytes = [](std::size_t monitorWidth, std::size_t monitorHeight) {
    return monitorWidth * monitorHeight * 4;
  };
  GListStore* monitors = g_list_store_new(G_TYPE_OBJECT);
  test::addMonitor(monitors, test::testMonitor(1280, 800));
  FrameMemory memory(display_, G_LIST_MODEL(monitors), FrameMemory::Keeps{.xlibPool = true}, clock_);
  ASSERT_TRUE(memory.keeps().xlibPool) << "the display is not X11's";
  memory.watch(window_);

  drawFrames(2);
  ASSERT_NE(memory.pool(), nullptr);
  EXPECT_EQ(memory.pool()->frameBytes(), bytes(1280, 800));
  test::addMonitor(monitors, test::testMonitor(1920, 1080));
  ASSERT_NE(memory.pool(), nullptr);
  EXPECT_EQ(memory.pool()->frameBytes(), bytes(1920, 1080)) << "a larger monitor plugged in";
  g_object_set(test::monitorAt(monitors, 0), "scale-factor", 2, nullptr);
  ASSERT_NE(memory.pool(), nullptr);
  EXPECT_EQ(memory.pool()->frameBytes(), bytes(2560, 1600)) << "a monitor's scale changed";
  drawFrames(2);

  advance(WindowRest::restPeriod);
  ASSERT_EQ(memory.pool(), nullptr);
  g_list_store_remove(monitors, 0);
  EXPECT_EQ(memory.pool(), nullptr) << "a pool made while the window rests";
  drawFrames(1);
  ASSERT_NE(memory.pool(), nullptr);
  EXPECT_EQ(memory.pool()->frameBytes(), bytes(1920, 1080)) << "the first frame after the rest";
  g_object_unref(monitors);
}

}  // namespace
}  // namespace pelk::desktop
