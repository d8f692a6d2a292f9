/*
 * Measures memory for the frame-pool tests. It finds which pages of a span are resident, which
 * SysV segment holds an address, and how much shared memory the process holds. It also counts the
 * minor page faults of frames that cairo draws into an X window. XlibFrames either opens a
 * connection of its own, which its destructor closes, or borrows one. Each frame is painted on the
 * processor and then copied to the window through a new xlib surface, with a sync, so the server
 * has handled every frame before faults are read. mappedByServer finds the single other process
 * attached to a segment and adds up that process's resident bytes of it.
 */
#include "Tests/Platform/Desktop/XlibFrames.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "Tests/Support/SysVSegments.h"

// After GoogleTest's headers: Xlib defines None, a name GoogleTest uses.
#include <cairo-xlib.h>
#include <gdk/x11/gdkx.h>

namespace pelk::test {

namespace {

// ru_minflt counts the faults served without disk, such as the first touch of newly mapped memory.
long pageFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

}  // namespace

// Rounds the span out to whole 4 KiB pages. For example, 16 bytes at 0x1ff8 cover 0x1000 to
// 0x3000, which is two pages. mincore sets bit 0 of each page's byte when that page is resident.
std::size_t residentBytes(std::span<const std::byte> memory) {
  constexpr std::size_t page = 4096;
  const auto start = reinterpret_cast<std::uintptr_t>(memory.data()) / page * page;
  const auto end = (reinterpret_cast<std::uintptr_t>(memory.data()) + memory.size() + page - 1) / page * page;
  std::vector<unsigned char> pages((end - start) / page);
  // An empty span covers no page, so it gives zero without calling mincore.
  if (pages.empty()) return 0;
  if (mincore(reinterpret_cast<void*>(start), end - start, pages.data()) != 0) {
    ADD_FAILURE() << "mincore: " << std::strerror(errno);
    return 0;
  }
  return static_cast<std::size_t>(std::count_if(pages.begin(), pages.end(), [](unsigned char p) { return p & 1; })) *
         page;
}

// Finds the first mapping whose range holds the address. If that mapping's name starts with /SYSV,
// it returns the mapping's inode, which for a SysV segment is its shared-memory id. Any other
// mapping gives nullopt.
std::optional<unsigned long> sharedSegmentAt(const void* address) {
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    unsigned long inode = 0;
    char name[64] = "";
    // start-end perms offset device inode name
    if (std::sscanf(line.c_str(), "%" SCNxPTR "-%" SCNxPTR " %*s %*s %*s %lu %63s", &start, &end, &inode, name) < 3 ||
        at < start || at >= end) {
      continue;
    }
    if (std::string_view(name).starts_with("/SYSV")) return inode;
    return std::nullopt;
  }
  return std::nullopt;
}

long residentSharedMemoryKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // The value is in kB. substr(9) drops the label, and stol skips the leading spaces and stops
    // at " kB".
    if (line.rfind("RssShmem:", 0) == 0) return std::stol(line.substr(9));
  }
  ADD_FAILURE() << "no RssShmem in /proc/self/status";
  return 0;
}

XlibFrames::XlibFrames(int width, int height, Connection connection) : width_(width), height_(height) {
  GdkDisplay* display = gdk_display_get_default();
  // Failures, not skips: where these frames cannot go through shared memory, a test of what keeps
  // that memory shows nothing.
  if (!GDK_IS_X11_DISPLAY(display)) {
    ADD_FAILURE() << "the display is not X11's";
    return;
  }
  // A connection of its own keeps cairo's state for this connection apart from GTK's.
  if (connection == Connection::own) {
    Display* own = XOpenDisplay(gdk_display_get_name(display));
    if (!own) {
      ADD_FAILURE() << "no connection of its own to " << gdk_display_get_name(display);
      return;
    }
    open(own, true);
  } else {
    open(gdk_x11_display_get_xdisplay(display), false);
  }
  int opcode = 0, event = 0, error = 0;
  EXPECT_TRUE(XQueryExtension(display_, "MIT-SHM", &opcode, &event, &error))
      << "the X server offers no shared memory (MIT-SHM)";
}

// If the display cannot be opened, display_ stays null, so faultsPerFrame returns 0.
XlibFrames::XlibFrames(int width, int height, const char* displayName) : width_(width), height_(height) {
  Display* own = XOpenDisplay(displayName);
  if (!own) {
    ADD_FAILURE() << "no connection to " << displayName;
    return;
  }
  open(own, true);
}

// A borrowed connection: it is not closed on destruction.
XlibFrames::XlibFrames(int width, int height, Display* display) : width_(width), height_(height) {
  open(display, false);
}

void XlibFrames::open(Display* display, bool owned) {
  display_ = display;
  ownsDisplay_ = owned;
  window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, width_, height_, 0, 0, 0);
  XMapWindow(display_, window_);
  // The sync makes sure the window exists on the server before the first frame is drawn to it.
  XSync(display_, False);
  frame_ = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width_, height_);
}

XlibFrames::~XlibFrames() {
  if (frame_) cairo_surface_destroy(frame_);
  if (window_) XDestroyWindow(display_, window_);
  if (ownsDisplay_) XCloseDisplay(display_);
}

// Warm-up frames run first, so faults from memory touched for the first time can be left out. The
// count is then averaged over 20 frames with integer division.
long XlibFrames::faultsPerFrame(int warmUp) {
  if (!display_) return 0;
  for (int frame = 0; frame < warmUp; ++frame) drawFrame(frame / double(warmUp));
  constexpr int measured = 20;
  const long before = pageFaults();
  for (int frame = 0; frame < measured; ++frame) drawFrame(frame / double(measured));
  return (pageFaults() - before) / measured;
}

void XlibFrames::drawFrame(double shade) {
  cairo_t* image = cairo_create(frame_);
  // The shade changes with each frame, so every frame paints different pixels.
  cairo_set_source_rgb(image, shade, 0.5, 1 - shade);
  cairo_paint(image);
  cairo_destroy(image);
  // A new xlib surface is made each frame and destroyed after it is flushed, so each frame's copy
  // is made afresh rather than kept.
  cairo_surface_t* target =
      cairo_xlib_surface_create(display_, window_, DefaultVisual(display_, DefaultScreen(display_)), width_, height_);
  cairo_t* cr = cairo_create(target);
  cairo_set_source_surface(cr, frame_, 0, 0);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_flush(target);
  cairo_surface_destroy(target);
  XSync(display_, False);
}

std::size_t mappedByServer(Display* display, std::span<const std::byte> segment) {
  // Syncing first lets the server finish any pending requests that attach the segment or touch its
  // pages.
  XSync(display, False);
  const std::optional<unsigned long> id = sharedSegmentAt(segment.data());
  if (!id) {
    ADD_FAILURE() << "the segment is not mapped";
    return 0;
  }
  const std::vector<pid_t> server = otherProcessesAttaching(static_cast<int>(*id));
  // Exactly one other process, the server, is expected to be attached to the segment.
  if (server.size() != 1) {
    ADD_FAILURE() << server.size() << " processes other than this one attach the segment";
    return 0;
  }
  std::size_t bytes = 0;
  // Sums every attachment of this id in the server, since it may be mapped there more than once.
  for (const SysVSegment& attached : sysVSegments(server.front())) {
    if (attached.id == static_cast<int>(*id)) bytes += attached.residentBytes;
  }
  return bytes;
}

}  // namespace pelk::test
