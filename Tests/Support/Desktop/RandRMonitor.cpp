/*
 * Defines, resizes and deletes a RandR monitor on a private X connection, then sets and deletes an
 * output property so that GTK clients read their monitors again. The constructor opens the
 * display, requires RandR 1.5, picks the first output with a CRTC, interns a name unique to this
 * process and calls define(). resize() calls define() again, deleting the old monitor first when
 * one is held.
 */
#include "Tests/Support/Desktop/RandRMonitor.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <unistd.h>

#include <atomic>

#include "Platform/Desktop/XErrorTrap.h"

namespace pelk::test {

namespace {

// Shared by every instance in the process; together with the process id, it gives each monitor a
// distinct name.
std::atomic<int> monitorsMade = 0;

// The screen's first output that shows something (has a CRTC); None when there is none.
RROutput shownOutput(Display* display, Window root) {
  XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, root);
  if (!resources) return None;
  RROutput found = None;
  // The search stops at the first output that has a CRTC, and each output's info is freed whether
  // or not it matches.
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
  // Monitors need RandR 1.5, so version 1.4 or any 0.x is refused: either major is below 1, or
  // major is 1 and minor is below 5.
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
  // For example, process 4321's second monitor is named PELK-TEST-MONITOR-4321-2. The counter is
  // bumped before the size check, so a rejected size still uses up a number.
  const std::string name = "PELK-TEST-MONITOR-" + std::to_string(getpid()) + "-" + std::to_string(++monitorsMade);
  name_ = XInternAtom(display_, name.c_str(), False);
  announcement_ = XInternAtom(display_, "PELK_TEST_MONITORS_CHANGED", False);
  // The size is checked after the atoms are interned, so name_ is already set and a later resize()
  // can still define the monitor.
  if (!fits(width, height)) {
    error_ = doesNotFit;
    return;
  }
  defined_ = define(width, height, false);
}

RandRMonitor::~RandRMonitor() {
  if (!display_) return;
  if (defined_) {
    desktop::XErrorTrap caught(display_);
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
  // Passing defined_ as `again` deletes the old monitor first only when one is held. A refusal
  // leaves defined_ false, so the next resize defines the monitor without deleting.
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
    desktop::XErrorTrap deleted(display_);
    XRRDeleteMonitor(display_, root_, name_);
  }
  desktop::XErrorTrap caught(display_);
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
  // error_ is cleared first, so a success also wipes out an earlier message, such as a size
  // rejection.
  error_.clear();
  if (errorCode == 0) return true;
  char text[256] = {};
  XGetErrorText(display_, errorCode, text, sizeof text);
  error_ = std::string("the X server refused the monitor: ") + text;
  return false;
}

}  // namespace pelk::test
