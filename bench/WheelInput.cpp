#include "bench/WheelInput.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "bench/MutterRemoteDesktop.h"

namespace pelk::bench {

namespace {

class XTestWheel : public WheelInput {
 public:
  explicit XTestWheel(Display* display) : display_(display) {}
  ~XTestWheel() override { XCloseDisplay(display_); }
  XTestWheel(const XTestWheel&) = delete;
  XTestWheel& operator=(const XTestWheel&) = delete;

  bool pointAt(int x, int y) override {
    XTestFakeMotionEvent(display_, DefaultScreen(display_), x, y, CurrentTime);
    XSync(display_, False);
    return true;
  }

  bool turnDown() override {
    // Button 5 is the wheel's step down; the server turns it into the scroll events clients read.
    XTestFakeButtonEvent(display_, 5, True, CurrentTime);
    XTestFakeButtonEvent(display_, 5, False, CurrentTime);
    XFlush(display_);
    return true;
  }

 private:
  Display* display_;
};

class MutterWheel : public WheelInput {
 public:
  explicit MutterWheel(std::unique_ptr<MutterRemoteDesktop> session) : session_(std::move(session)) {}

  bool pointAt(int x, int y) override {
    // Relative motion only: into the top left corner first (the pointer stops at the screen's
    // edge), then to the point.
    return session_->call("NotifyPointerMotionRelative", g_variant_new("(dd)", -100000.0, -100000.0)) &&
           session_->call("NotifyPointerMotionRelative",
                          g_variant_new("(dd)", static_cast<double>(x), static_cast<double>(y)));
  }

  bool turnDown() override {
    // Axis 0 is the vertical one; a positive step goes down the page.
    return session_->call("NotifyPointerAxisDiscrete", g_variant_new("(ui)", 0u, 1));
  }

 private:
  std::unique_ptr<MutterRemoteDesktop> session_;
};

}  // namespace

std::unique_ptr<WheelInput> WheelInput::open() {
  const char* x = std::getenv("DISPLAY");
  if (x && *x) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
      std::fprintf(stderr, "No wheel input: cannot open the X display %s\n", x);
      return nullptr;
    }
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display, &event, &error, &major, &minor)) {
      std::fprintf(stderr, "No wheel input: the X display has no XTEST extension\n");
      XCloseDisplay(display);
      return nullptr;
    }
    return std::make_unique<XTestWheel>(display);
  }
  auto session = MutterRemoteDesktop::open();
  if (!session) return nullptr;
  return std::make_unique<MutterWheel>(std::move(session));
}

}  // namespace pelk::bench
