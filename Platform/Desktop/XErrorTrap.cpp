#include "Platform/Desktop/XErrorTrap.h"

#include <X11/Xlib.h>

namespace pelk::desktop {

std::atomic<XErrorTrap*> XErrorTrap::innermost_ = nullptr;

struct XErrorTrap::Handler {
  static int handle(Display* display, XErrorEvent* event) {
    XErrorTrap* trap = innermost_.load();
    for (XErrorTrap* each = trap; each; each = each->outer_) {
      if (each->display_ == display && event->serial >= each->firstRequest_) {
        if (each->errorCode_ == 0) each->errorCode_ = event->error_code;
        return 0;
      }
      if (!each->outer_ && each->previousHandler_) {
        return reinterpret_cast<XErrorHandler>(each->previousHandler_)(display, event);
      }
    }
    return 0;
  }
};

XErrorTrap::XErrorTrap(Display* display)
    : display_(display), firstRequest_(NextRequest(display)), outer_(innermost_.load()) {
  const XErrorHandler previous = XSetErrorHandler(&Handler::handle);
  // Within another trap, the handler in place is this one; the outermost trap keeps the one it
  // replaced.
  if (!outer_) previousHandler_ = reinterpret_cast<void (*)()>(previous);
  innermost_.store(this);
}

XErrorTrap::~XErrorTrap() {
  XSync(display_, False);
  innermost_.store(outer_);
  if (!outer_) XSetErrorHandler(reinterpret_cast<XErrorHandler>(previousHandler_));
}

int XErrorTrap::sync() {
  XSync(display_, False);
  return errorCode_;
}

}  // namespace pelk::desktop
