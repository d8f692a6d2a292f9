#pragma once

#include <cairo.h>

#include <cstddef>
#include <optional>
#include <span>

typedef struct _XDisplay Display;

namespace pelk::test {

// Frames handed to the X server as GTK's cairo renderer hands them at the end of each frame: an
// image of the window's size painted onto a new cairo-xlib surface of an X window of its own. On
// GTK's X11 display; the test fails where that display has no shared memory (MIT-SHM), which
// cairo's frames would otherwise go through.
//
// Thread-safety: the test thread, which owns GTK's display.
class XlibFrames {
 public:
  enum class Connection {
    // GTK's display's.
    gtk,
    // One of its own to GTK's X server, closed with this object: cairo lets go of every pool it
    // made there, those it would keep for the process's life included.
    own,
  };

  XlibFrames(int width, int height, Connection connection = Connection::gtk);
  // On a connection of its own to the X server `displayName` (":5"), whatever GTK's display is.
  XlibFrames(int width, int height, const char* displayName);
  // On `display`, which stays open with it (GDK's connection to a server of the test's own).
  XlibFrames(int width, int height, Display* display);
  ~XlibFrames();
  XlibFrames(const XlibFrames&) = delete;
  XlibFrames& operator=(const XlibFrames&) = delete;

  Display* display() const noexcept { return display_; }
  long bytes() const noexcept { return long{width_} * height_ * 4; }
  // Draws `warmUp` frames, then measures the page faults of each of 20 more, on average. Each
  // frame waits until the server has it.
  long faultsPerFrame(int warmUp = 3);

 private:
  void open(Display* display, bool owned);
  void drawFrame(double shade);

  const int width_;
  const int height_;
  Display* display_ = nullptr;
  bool ownsDisplay_ = false;
  unsigned long window_ = 0;
  cairo_surface_t* frame_ = nullptr;
};

// The shared memory this process holds resident, in KiB.
long residentSharedMemoryKiB();

// The bytes of `memory` resident in this process's memory (mincore), in whole pages.
std::size_t residentBytes(std::span<const std::byte> memory);

// The System V shared memory segment this process maps at `address`: its id (the inode
// /proc/self/maps gives it); none where no such segment is mapped there.
std::optional<unsigned long> sharedSegmentAt(const void* address);

// The bytes of the System V segment this process maps at `segment` that the X server `display`
// hands frames to maps now, once it has handled every request; fails the test where no process but
// this one attaches the segment.
std::size_t mappedByServer(Display* display, std::span<const std::byte> segment);

}  // namespace pelk::test
