#pragma once

#include <cairo.h>
#include <gdk/gdk.h>

#include <cstddef>

typedef struct _XDisplay Display;

namespace pelk::desktop {

// Keeps the shared memory through which cairo hands the client's X11 frames to the X server.
//
// GTK's cairo renderer on X11 draws each frame into an image and paints it onto the window's
// cairo-xlib surface, and cairo passes it on through a block of shared memory (MIT-SHM). cairo
// 1.16 takes such blocks from pools and destroys a pool as soon as none of its blocks is in use,
// which between two frames is always. So every frame gets a new segment: the client faults its
// pages in as it writes the frame, the X server attaches and maps it, and both throw it away (a
// 1024 x 640 page animating on Xvfb: 300 page faults in the client and 8 ms of the server's time
// per frame, against none and 0.4 ms with the pool kept).
//
// A pool has cairo make a pool whose largest block holds a frame of the given size and holds one
// small block of it, so that the pool outlives every frame, and each frame reuses memory that both
// sides have mapped already. Its cost is the memory the frames touch, which they would touch
// anyway: the large block that made the pool is handed back to the system before it is let go
// (cairo clears an image it hands out, which would otherwise leave that much resident for good).
//
// This rests on how cairo manages its pools, which no API promises. Where a later cairo keeps its
// pools itself, or the display has no MIT-SHM (a remote X server), the kept block is 4 KB and
// changes nothing. The pool is sized once, for the monitors there at start: a window on a larger
// monitor plugged in later draws its larger frames the old way.
//
// Thread-safety: main thread (GTK's display). Time-outs: none; making a pool sends the X server
// one request and waits for no reply.
class XlibFramePool {
 public:
  // Keeps a pool on `display` for frames of up to `frameBytes`, for this object's life.
  XlibFramePool(Display* display, std::size_t frameBytes);
  ~XlibFramePool();
  XlibFramePool(const XlibFramePool&) = delete;
  XlibFramePool& operator=(const XlibFramePool&) = delete;

  // On an X11 display, keeps a pool for frames of its largest monitor for the process's life
  // (once per process; later calls do nothing). Elsewhere it does nothing: Wayland's cairo frames
  // go through buffers GTK keeps itself.
  static void keep(GdkDisplay* display);

 private:
  cairo_surface_t* kept_ = nullptr;
};

}  // namespace pelk::desktop
