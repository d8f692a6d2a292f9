#include "Tests/Support/Desktop/RandRMonitor.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

namespace pelk::test {

namespace {

std::atomic<int> monitorsMade = 0;

// Catches the errors the server sends about one display's requests while it lives, in place of the
// process's handler (GDK's, or Xlib's, which would end the process): the server may refuse any
// request. Errors about other displays go on to that handler. Xlib's handler is the process's, so
// one catch lives at a time; it waits for the server's answers before it ends.
class CaughtErrors {
 public:
  explicit CaughtErrors(Display* display) : lock_(mutex), display_(display) {
    active.store(this);
    previous_ = XSetErrorHandler(&CaughtErrors::handle);
  }
  ~CaughtErrors() {
    XSync(display_, False);
    XSetErrorHandler(previous_);
    active.store(nullptr);
  }
  CaughtErrors(const CaughtErrors&) = delete;
  CaughtErrors& operator=(const CaughtErrors&) = delete;

  // The first error's code once the server has answered every request so far; 0 for none.
  int sync() {
    XSync(display_, False);
    return code_;
  }

 private:
  // Called on whichever thread reads the display that got the error.
  static int handle(Display* display, XErrorEvent* event) {
    CaughtErrors* caught = active.load();
    if (!caught) return 0;
    if (display != caught->display_) return caught->previous_ ? caught->previous_(display, event) : 0;
    if (caught->code_ == 0) caught->code_ = event->error_code;
    return 0;
  }

  static inline std::mutex mutex;
  static inline std::atomic<CaughtErrors*> active = nullptr;

  std::lock_guard<std::mutex> lock_;
  Display* const display_;
  XErrorHandler previous_ = nullptr;
  int code_ = 0;
};

// The screen's first output that shows something (has a CRTC); None when there is none.
RROutput shownOutput(Display* display, Window root) {
  XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, root);
  if (!resources) return None;
  RROutput found = None;
  for (int i = 0; i < resources->noutput && found == None; ++i) {
    XRROutputInfo* info = XRRGetOutputInfo(display, resources, resources->outputs[i]);
    if (info && info->crtc != None) found = resources->outputs[i];
    if (info) XRRFreeOutputInfo(info);
  }
  XRRFreeScreenResources(resources);
  return found;
}

// The protocol's sides are 16 bits: Xlib would cut a larger one short without a word.
bool fits(int width, int height) { return width >= 1 && width <= 65535 && height >= 1 && height <= 65535; }

constexpr const char* doesNotFit = "a monitor's sides are 1 to 65535 pixels";

// A monitor's physical size at 96 pixels an inch, which is what GTK assumes of X anyway.
int millimetres(int pixels) { return static_cast<int>(static_cast<long>(pixels) * 254 / 960); }

}  // namespace

RandRMonitor::RandRMonitor(int width, int height) {
  display_ = XOpenDisplay(nullptr);
  if (!display_) {
    error_ = "cannot open the X display";
    return;
  }
  int eventBase = 0, errorBase = 0, major = 0, minor = 0;
  if (!XRRQueryExtension(display_, &eventBase, &errorBase) || !XRRQueryVersion(display_, &major, &minor) || major < 1 ||
      (major == 1 && minor < 5)) {
    error_ = "the X server has no RandR 1.5 (monitors)";
    return;
  }
  root_ = DefaultRootWindow(display_);
  output_ = shownOutput(display_, root_);
  if (output_ == None) {
    error_ = "the X screen shows no output";
    return;
  }
  const std::string name = "PELK-TEST-MONITOR-" + std::to_string(getpid()) + "-" + std::to_string(++monitorsMade);
  name_ = XInternAtom(display_, name.c_str(), False);
  announcement_ = XInternAtom(display_, "PELK_TEST_MONITORS_CHANGED", False);
  if (!fits(width, height)) {
    error_ = doesNotFit;
    return;
  }
  defined_ = define(width, height, false);
}

RandRMonitor::~RandRMonitor() {
  if (!display_) return;
  if (defined_) {
    CaughtErrors caught(display_);
    XRRDeleteMonitor(display_, root_, name_);
    announce();
  }
  XCloseDisplay(display_);
}

bool RandRMonitor::resize(int width, int height) {
  if (!display_ || name_ == None) return false;
  if (!fits(width, height)) {
    // The monitor stays as it was.
    error_ = doesNotFit;
    return false;
  }
  defined_ = define(width, height, defined_);
  return defined_;
}

bool RandRMonitor::define(int width, int height, bool again) {
  XRRMonitorInfo* monitor = XRRAllocateMonitor(display_, 1);
  if (!monitor) {
    error_ = "out of memory";
    return false;
  }
  monitor->name = name_;
  monitor->primary = True;
  monitor->x = 0;
  monitor->y = 0;
  monitor->width = width;
  monitor->height = height;
  monitor->mwidth = millimetres(width);
  monitor->mheight = millimetres(height);
  monitor->outputs[0] = output_;
  if (again) {
    // Whether or not the server still held it.
    CaughtErrors deleted(display_);
    XRRDeleteMonitor(display_, root_, name_);
  }
  CaughtErrors caught(display_);
  XRRSetMonitor(display_, root_, monitor);
  XFree(monitor);
  announce();
  return answered(caught.sync());
}

void RandRMonitor::announce() {
  const long value = 1;
  XRRChangeOutputProperty(display_, output_, announcement_, XA_INTEGER, 32, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(&value), 1);
  XRRDeleteOutputProperty(display_, output_, announcement_);
}

bool RandRMonitor::answered(int errorCode) {
  error_.clear();
  if (errorCode == 0) return true;
  char text[256] = {};
  XGetErrorText(display_, errorCode, text, sizeof text);
  error_ = std::string("the X server refused the monitor: ") + text;
  return false;
}

}  // namespace pelk::test
