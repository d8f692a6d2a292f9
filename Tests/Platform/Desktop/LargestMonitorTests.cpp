#include <gdk/gdk.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstddef>
#include <limits>
#include <vector>

#include "Platform/Desktop/LargestMonitor.h"
#include "Tests/Platform/Desktop/TestMonitors.h"
#include "Tests/Support/Desktop/GtkTest.h"

namespace pelk::desktop {
namespace {

GObject* monitor(int width, int height, int scale = 1) { return test::testMonitor(width, height, scale); }

class LargestMonitorTest : public test::GtkTest {
 protected:
  void TearDown() override {
    g_object_unref(monitors_);
    GtkTest::TearDown();
  }

  // Adds `added` to the list, which takes it over.
  void add(GObject* added) { test::addMonitor(monitors_, added); }
  GObject* at(guint position) { return test::monitorAt(monitors_, position); }

  GListStore* monitors_ = g_list_store_new(G_TYPE_OBJECT);
  std::vector<std::size_t> changes_;
};

constexpr std::size_t bytes(std::size_t width, std::size_t height) { return width * height * 4; }

TEST_F(LargestMonitorTest, FollowsTheLargestFrameAsMonitorsComeGoAndChange) {
  add(monitor(1920, 1080));
  add(monitor(1280, 800, 2));
  LargestMonitor largest(G_LIST_MODEL(monitors_), [this](std::size_t frame) { changes_.push_back(frame); });
  EXPECT_EQ(largest.frameBytes(), bytes(2560, 1600)) << "the scale counts twice";
  EXPECT_TRUE(changes_.empty()) << "told of the frame it started with";

  add(monitor(3840, 2160));
  EXPECT_EQ(largest.frameBytes(), bytes(3840, 2160)) << "a monitor plugged in";
  // Made larger, then given a scale.
  GdkRectangle larger{0, 0, 2560, 1440};
  g_object_set(at(0), "geometry", &larger, nullptr);
  EXPECT_EQ(largest.frameBytes(), bytes(3840, 2160)) << "a smaller monitor's change";
  g_object_set(at(0), "scale-factor", 2, nullptr);
  EXPECT_EQ(largest.frameBytes(), bytes(5120, 2880));
  // The largest unplugged.
  g_list_store_remove(monitors_, 0);
  EXPECT_EQ(largest.frameBytes(), bytes(3840, 2160));
  g_list_store_remove_all(monitors_);
  EXPECT_EQ(largest.frameBytes(), 0u);
  EXPECT_EQ(changes_, (std::vector<std::size_t>{bytes(3840, 2160), bytes(5120, 2880), bytes(3840, 2160), 0}));
}

TEST_F(LargestMonitorTest, TellsNothingOnceGone) {
  add(monitor(1920, 1080));
  {
    LargestMonitor largest(G_LIST_MODEL(monitors_), [this](std::size_t frame) { changes_.push_back(frame); });
  }
  g_object_set(at(0), "scale-factor", 2, nullptr);
  add(monitor(3840, 2160));
  EXPECT_TRUE(changes_.empty());
}

// Any X client may define a monitor (RandR's), of up to 65535 pixels a side: a frame too large for
// a size_t counts as the largest, never as the small number its product wraps to.
TEST_F(LargestMonitorTest, AFrameTooLargeToCountIsTheLargest) {
  constexpr std::size_t largest = std::numeric_limits<std::size_t>::max();
  EXPECT_EQ(LargestMonitor::frameBytes(65535, 65535, 1), bytes(65535, 65535));
  EXPECT_EQ(LargestMonitor::frameBytes(65536, 65536, 65536), largest);
  EXPECT_EQ(LargestMonitor::frameBytes(INT_MAX, INT_MAX, INT_MAX), largest);
  EXPECT_EQ(LargestMonitor::frameBytes(-1, 1080, 0), 0u);
}

TEST_F(LargestMonitorTest, ReadsTheDisplaysMonitors) {
  // The headless wrapper's display: one screen or monitor of 1280 x 800.
  GdkDisplay* display = gdk_display_get_default();
  ASSERT_NE(display, nullptr);
  const LargestMonitor largest(gdk_display_get_monitors(display), nullptr);
  EXPECT_EQ(largest.frameBytes(), bytes(1280, 800));
}

}  // namespace
}  // namespace pelk::desktop
