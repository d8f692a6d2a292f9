#pragma once

#include <cairo.h>

#include <cstddef>

typedef struct _XDisplay Display;

namespace pelk::desktop {

// Keeps the shared memory through which cairo hands the client's X11 frames to the X server, for
// as long as this object lives.
//
// GTK's cairo renderer on X11 draws each frame into an image and paints it onto the window's
// cairo-xlib surface, and cairo passes it on through a block of shared memory (MIT-SHM). cairo
// 1.16 takes such blocks from pools and destroys a pool as soon as none of its blocks is in use,
// which between two frames is always. So every frame gets a new segment: the client faults its
// pages in as it writes the frame, the X server attaches and maps it, and both throw it away (a
// 1024 x 640 page animating on Xvfb: 300 page faults in the client and 8 ms of the server's time
// per frame, against none and 0.4 ms with the pool kept).
//
// A pool has cairo make a pool whose blocks each hold a frame of the given size (a window filling
// the largest monitor) and holds one small block of it, so that the pool outlives every frame, and
// each frame reuses memory that both sides have mapped already. cairo's segment is eight such
// blocks: making it leaves nothing resident (the large block that made it is handed back to the
// system before it is let go, as cairo clears an image it hands out), but each block the frames
// touched stays resident while the pool lives, two or three of them as frames go. So the pool is
// for while the windows draw (FrameMemory): letting it go has cairo destroy the pool, once the
// server is done with the last frame's block, and its memory goes back to the system. Not so for
// frames over 32 MiB (a monitor larger than 3840 x 2160): cairo destroys a pool once all of its
// segment is free, as it counts it, and in a pool of blocks of 64 MiB and more its smallest block
// is larger than a page; where the system maps the segment off that block's alignment, the count
// never gets there, and the pool, with what the frames touched of it, stays until the display is
// closed.
//
// This rests on how cairo manages its pools, which no API promises. Where a later cairo keeps its
// pools itself, or the display has no MIT-SHM (a remote X server), the kept block is 4 KB and
// changes nothing.
//
// Thread-safety: main thread (GTK's display). Time-outs: none; making a pool sends the X server
// one request and waits for no reply; letting it go waits for the server to have handled the
// requests before (one round trip, XSync).
class XlibFramePool {
 public:
  // Keeps a pool on `display` for frames of up to `frameBytes`, or of up to 1 GiB, the largest
  // cairo's pools hold (a 16K monitor's frame is half that).
  XlibFramePool(Display* display, std::size_t frameBytes);
  // Lets the pool go: cairo destroys it, and any other pool of the display none of whose blocks
  // is in use.
  ~XlibFramePool();
  XlibFramePool(const XlibFramePool&) = delete;
  XlibFramePool& operator=(const XlibFramePool&) = delete;

  // The frames the pool was made for.
  std::size_t frameBytes() const noexcept { return frameBytes_; }

 private:
  Display* const display_;
  const std::size_t frameBytes_;
  cairo_surface_t* kept_ = nullptr;
};

}  // namespace pelk::desktop
