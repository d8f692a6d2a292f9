#include "Platform/Desktop/XlibFramePool.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <fstream>
#include <string>

#include "Tests/Support/Desktop/GtkTest.h"

// After GoogleTest's headers: Xlib defines None, a name GoogleTest uses.
#include <cairo-xlib.h>
#include <gdk/x11/gdkx.h>

namespace pelk::desktop {
namespace {

long pageFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// The shared memory this process holds resident, in KiB.
long residentSharedMemoryKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("RssShmem:", 0) == 0) return std::stol(line.substr(9));
  }
  ADD_FAILURE() << "no RssShmem in /proc/self/status";
  return 0;
}

class XlibFramePoolTest : public test::GtkTest {
 protected:
  static constexpr int width = 1024;
  static constexpr int height = 640;

  void SetUp() override {
    GtkTest::SetUp();
    display_ = gdk_display_get_default();
    if (!GDK_IS_X11_DISPLAY(display_)) GTEST_SKIP() << "X11 only";
    xdisplay_ = gdk_x11_display_get_xdisplay(display_);
    const int screen = DefaultScreen(xdisplay_);
    window_ = XCreateSimpleWindow(xdisplay_, DefaultRootWindow(xdisplay_), 0, 0, width, height, 0, 0, 0);
    XMapWindow(xdisplay_, window_);
    XSync(xdisplay_, False);
    visual_ = DefaultVisual(xdisplay_, screen);
    frame_ = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  }

  void TearDown() override {
    if (frame_) cairo_surface_destroy(frame_);
    if (window_) XDestroyWindow(xdisplay_, window_);
    GtkTest::TearDown();
  }

  // Hands one frame to the X server as GTK's cairo renderer does at the end of a frame: the frame's
  // image painted onto a new cairo-xlib surface of the window. Waits until the server has it.
  void drawFrame(double shade) {
    cairo_t* image = cairo_create(frame_);
    cairo_set_source_rgb(image, shade, 0.5, 1 - shade);
    cairo_paint(image);
    cairo_destroy(image);
    cairo_surface_t* target = cairo_xlib_surface_create(xdisplay_, window_, visual_, width, height);
    cairo_t* cr = cairo_create(target);
    cairo_set_source_surface(cr, frame_, 0, 0);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(target);
    cairo_surface_destroy(target);
    XSync(xdisplay_, False);
  }

  GdkDisplay* display_ = nullptr;
  Display* xdisplay_ = nullptr;
  Window window_ = 0;
  Visual* visual_ = nullptr;
  cairo_surface_t* frame_ = nullptr;
};

TEST_F(XlibFramePoolTest, FramesReachTheServerThroughMemoryAlreadyMapped) {
  const XlibFramePool pool(xdisplay_, std::size_t{width} * height * 4);
  for (int frame = 0; frame < 3; ++frame) drawFrame(frame / 3.0);
  constexpr int measured = 20;
  const long before = pageFaults();
  for (int frame = 0; frame < measured; ++frame) drawFrame(frame / double(measured));
  const long perFrame = (pageFaults() - before) / measured;
  // Without the pool kept, each frame faults in a new segment: a page for every 4 KiB of it.
  constexpr long framePages = long{width} * height * 4 / 4096;
  EXPECT_LT(perFrame, framePages / 20) << "page faults per frame, of a frame's " << framePages << " pages";
}

TEST_F(XlibFramePoolTest, MakingThePoolLeavesNoMemoryBehind) {
  // A frame of 1920 x 1080 pixels: the request that makes the pool is 4 MiB, which cairo clears.
  constexpr std::size_t frameBytes = std::size_t{1920} * 1080 * 4;
  const long before = residentSharedMemoryKiB();
  const XlibFramePool pool(xdisplay_, frameBytes);
  EXPECT_LT(residentSharedMemoryKiB() - before, 256) << "KiB of shared memory left resident by the pool";
}

}  // namespace
}  // namespace pelk::desktop
