#include "bench/WindowFrameCounter.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>

#include <algorithm>
#include <stdexcept>

namespace pelk::bench {
namespace {

// Rectangles of one frame are damaged within a millisecond or so of each other; frames at 60 per
// second are 16 ms apart.
constexpr Time frameGapMilliseconds = 3;

int ignoreErrors(Display*, XErrorEvent*) { return 0; }

// A window that goes away while it is looked at is no error here; Xlib's default handler would
// end the process. The handler is the process's (GDK's, in a GTK program), so it is replaced only
// on the calling thread's requests, synchronously, and put back. Call on GDK's thread.
class IgnoredErrors {
 public:
  explicit IgnoredErrors(Display* display) : display_(display), previous_(XSetErrorHandler(ignoreErrors)) {}
  ~IgnoredErrors() {
    XSync(display_, False);
    XSetErrorHandler(previous_);
  }
  IgnoredErrors(const IgnoredErrors&) = delete;
  IgnoredErrors& operator=(const IgnoredErrors&) = delete;

 private:
  Display* display_;
  XErrorHandler previous_;
};

Display* openDisplay() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) throw std::runtime_error("cannot open the X display");
  return display;
}

std::optional<unsigned long> windowPid(Display* display, Window window, Atom pidAtom) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) !=
          Success ||
      !data) {
    return std::nullopt;
  }
  std::optional<unsigned long> pid;
  if (type == XA_CARDINAL && format == 32 && count == 1) pid = *reinterpret_cast<unsigned long*>(data);
  XFree(data);
  return pid;
}

}  // namespace

WindowFrameCounter::WindowFrameCounter(unsigned long window) {
  Display* display = openDisplay();
  int eventBase = 0;
  int errorBase = 0;
  if (!XDamageQueryExtension(display, &eventBase, &errorBase)) {
    XCloseDisplay(display);
    throw std::runtime_error("the X server has no damage extension");
  }
  {
    const IgnoredErrors ignored(display);
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, window, &attributes)) {
      counts_.windowPixels = double(attributes.width) * attributes.height;
    }
    XDamageCreate(display, window, XDamageReportRawRectangles);
  }
  thread_ = std::thread([this, display] { run(display); });
}

WindowFrameCounter::~WindowFrameCounter() {
  done_ = true;
  thread_.join();
}

void WindowFrameCounter::reset() {
  const std::lock_guard lock(mutex_);
  counts_.frames = 0;
  counts_.pixels = 0;
  frames_.clear();
}

WindowFrameCounter::Counts WindowFrameCounter::counts() const {
  const std::lock_guard lock(mutex_);
  return counts_;
}

std::vector<double> WindowFrameCounter::frameTimes(Clock::time_point origin) const {
  const std::lock_guard lock(mutex_);
  std::vector<double> times;
  if (!readDelay_) return times;
  const double offset = std::chrono::duration<double, std::milli>(firstRead_ - origin).count() + *readDelay_;
  times.reserve(frames_.size());
  for (const double frame : frames_) times.push_back(frame + offset);
  return times;
}

void WindowFrameCounter::run(void* opaqueDisplay) {
  auto* display = static_cast<Display*>(opaqueDisplay);
  int eventBase = 0;
  int errorBase = 0;
  XDamageQueryExtension(display, &eventBase, &errorBase);
  std::optional<Time> last;
  while (!done_) {
    if (XPending(display) == 0) {
      pollfd connection{ConnectionNumber(display), POLLIN, 0};
      poll(&connection, 1, 20);
      continue;
    }
    XEvent event;
    XNextEvent(display, &event);
    if (event.type != eventBase + XDamageNotify) continue;
    const auto& notify = reinterpret_cast<const XDamageNotifyEvent&>(event);
    // The server's time of the damage (ms), not when it was read here: events read late together
    // still belong to their own frames.
    const Time at = notify.timestamp;
    const auto read = Clock::now();
    const std::lock_guard lock(mutex_);
    if (!readDelay_) {
      firstServerTime_ = at;
      firstRead_ = read;
    }
    // The wire's times are 32 bits of ms.
    const double sinceFirst = static_cast<std::uint32_t>(at - firstServerTime_);
    const double delay = std::chrono::duration<double, std::milli>(read - firstRead_).count() - sinceFirst;
    readDelay_ = std::min(readDelay_.value_or(delay), delay);
    if (!last || at - *last > frameGapMilliseconds) {
      ++counts_.frames;
      frames_.push_back(sinceFirst);
    }
    last = at;
    counts_.pixels += double(notify.area.width) * notify.area.height;
    counts_.windowPixels = double(notify.geometry.width) * notify.geometry.height;
  }
  // Closing the connection frees its damage object; no request that could fail on a window that
  // is gone (this thread cannot take the process's error handler).
  XCloseDisplay(display);
}

std::optional<unsigned long> WindowFrameCounter::windowOfProcess(pid_t pid) {
  Display* display = openDisplay();
  std::optional<IgnoredErrors> ignored(std::in_place, display);
  const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  std::optional<unsigned long> found;
  double largest = 0;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
    for (unsigned int i = 0; i < count; ++i) {
      XWindowAttributes attributes{};
      if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable) continue;
      if (windowPid(display, children[i], pidAtom) != static_cast<unsigned long>(pid)) continue;
      const double size = double(attributes.width) * attributes.height;
      if (size > largest) {
        largest = size;
        found = children[i];
      }
    }
    if (children) XFree(children);
  }
  ignored.reset();
  XCloseDisplay(display);
  return found;
}

}  // namespace pelk::bench
