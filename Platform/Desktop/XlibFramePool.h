#pragma once

#include <gdk/gdk.h>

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
// keep has cairo make a pool whose largest block holds a frame of the largest monitor, holds one
// small block of it for the process's life, and lets the large one go: the pool outlives every
// frame, and each frame reuses memory that both sides have mapped already.
//
// This rests on how cairo manages its pools, which no API promises. Where a later cairo keeps its
// pools itself, or the display has no MIT-SHM (a remote X server), the kept block is 4 KB and
// changes nothing. Cost: the pool's memory is counted only as it is touched, by the frames (what
// they would touch anyway), and once, at keep, half of its largest block (cairo clears an image
// it hands out).
//
// Thread-safety: main thread (GTK's display). Lifetime: the kept block stays for the process's
// life, as the display does. Time-outs: none; keep sends the X server one request and waits for
// no reply.
class XlibFramePool {
 public:
  // On an X11 display, keeps the pool, once per process (later calls do nothing). Elsewhere it
  // does nothing: Wayland's cairo frames go through buffers GTK keeps itself.
  static void keep(GdkDisplay* display);
};

}  // namespace pelk::desktop
