/*
 * Chooses how to fill the screen once, in open(): a non-empty $DISPLAY selects the X path,
 * anything else the mutter remote-desktop path. The X filler finds the process's largest viewable
 * top-level window through WindowFrameCounter::windowOfProcess and moves and resizes it itself.
 * The mutter filler ignores the pid and sends the maximize chord to whatever window has focus.
 */
#include "bench/ScreenFiller.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "bench/MutterRemoteDesktop.h"
#include "bench/WindowFrameCounter.h"

namespace pelk::bench {

namespace {

class XScreenFiller : public ScreenFiller {
 public:
  // Takes ownership of the display, which the destructor closes; copying is deleted so it is
  // closed exactly once.
  XScreenFiller(Display* display, int width, int height) : display_(display), width_(width), height_(height) {}
  ~XScreenFiller() override { XCloseDisplay(display_); }
  XScreenFiller(const XScreenFiller&) = delete;
  XScreenFiller& operator=(const XScreenFiller&) = delete;

  bool fill(pid_t pid) override {
    const auto window = WindowFrameCounter::windowOfProcess(pid);
    if (!window) {
      std::fprintf(stderr, "Process %d shows no window to fill the screen with\n", static_cast<int>(pid));
      return false;
    }
    // XSync waits until the server has handled the move and resize, so returning true means the
    // request was processed.
    XMoveResizeWindow(display_, *window, 0, 0, static_cast<unsigned>(width_), static_cast<unsigned>(height_));
    XSync(display_, False);
    return true;
  }

 private:
  Display* display_;
  int width_;
  int height_;
};

class MutterScreenFiller : public ScreenFiller {
 public:
  explicit MutterScreenFiller(std::unique_ptr<MutterRemoteDesktop> session) : session_(std::move(session)) {}

  bool fill(pid_t) override {
    // Presses in chord order (Super down, Up down, Up up, Super up); the && chain stops at the
    // first key the session refuses.
    return session_->key(XK_Super_L, true) && session_->key(XK_Up, true) && session_->key(XK_Up, false) &&
           session_->key(XK_Super_L, false);
  }

 private:
  std::unique_ptr<MutterRemoteDesktop> session_;
};

}  // namespace

std::unique_ptr<ScreenFiller> ScreenFiller::open(int width, int height) {
  const char* x = std::getenv("DISPLAY");
  // An empty DISPLAY counts as unset, so that case takes the Wayland path.
  if (x && *x) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
      std::fprintf(stderr, "Cannot open the X display %s\n", x);
      return nullptr;
    }
    return std::make_unique<XScreenFiller>(display, width, height);
  }
  auto session = MutterRemoteDesktop::open();
  if (!session) return nullptr;
  return std::make_unique<MutterScreenFiller>(std::move(session));
}

}  // namespace pelk::bench
