#include "Platform/Desktop/XErrorTrap.h"

#include <X11/Xlib.h>

namespace pelk::desktop {

std::atomic<XErrorTrap*> XErrorTrap::innermost_ = nullptr;
std::atomic<void (*)()> XErrorTrap::baseHandler_ = nullptr;

struct XErrorTrap::Handler {
  static int handle(Display* display, XErrorEvent* event) {
    for (XErrorTrap* each = innermost_.load(); each; each = each->outer_) {
      // Serials count up from the connection's start, and may wrap where they are 32 bits.
      if (each->display_ == display && static_cast<long>(event->serial - each->firstRequest_) >= 0) {
        if (each->errorCode_ == 0) each->errorCode_ = event->error_code;
        return 0;
      }
    }
    // Not a trap's: the handler in place before the traps. Also where no trap is set, as when
    // another library that saved this handler while a trap lived puts it back afterwards.
    const auto base = reinterpret_cast<XErrorHandler>(baseHandler_.load());
    return base ? base(display, event) : 0;
  }
};

XErrorTrap::XErrorTrap(Display* display)
    : display_(display), firstRequest_(NextRequest(display)), outer_(innermost_.load()) {
  const XErrorHandler previous = XSetErrorHandler(&Handler::handle);
  // Within another trap, the handler in place is this one; the outermost trap keeps the one it
  // replaced, which errors not the traps' go on to.
  if (!outer_) {
    previousHandler_ = reinterpret_cast<void (*)()>(previous);
    if (previous != &Handler::handle) baseHandler_.store(previousHandler_);
  }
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
