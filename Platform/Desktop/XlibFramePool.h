#pragma once

#include <cairo.h>

#include <cstddef>
#include <span>
#include <utility>
#include <vector>

typedef struct _XDisplay Display;
typedef struct _XGC* GC;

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
// each frame reuses memory that both sides have mapped already. cairo's pool is one System V
// segment of eight such blocks. Making it writes half a block (cairo clears the image whose
// request makes the pool) and hands those pages straight back, so it leaves nothing resident but
// takes a while (a page fault per 4 KiB: some 20 ms for a 1920 x 1080 monitor's blocks here, half a
// second for 8K's): it is made once, not at every rest. Each block the frames touch stays
// resident while they draw, two or three of them as frames go; giveBackPages hands the whole
// segment's pages back once they stop (FrameMemory), and the pool stays for the next frames, which
// fault in only what they write.
//
// What the server accepts: the request that makes the pool is an image of half a block and a row,
// in rows of 4 KiB where that keeps it under 32,767 rows, and wider rows where it does not (the
// server refuses shared-memory pixmaps over 32,767 pixels a side, and a height over 65,535 would
// wrap in the protocol's 16-bit field): at most 8,192 x 16,385 pixels, for cairo's largest
// blocks. Before cairo makes the pool, the server is asked to attach a segment of the pool's size,
// and a refusal leaves the pool unmade: cairo would keep a pool whose segment the server never
// attached where it cannot destroy it (see below), and the next frame to use it would end the
// process. Every request is made under an XErrorTrap; any error the server sends leaves the pool
// unmade, let go under a trap too, and the frames go through cairo's own segments as without it.
// cairo attaches those under no trap: where the server refuses one of them as well (one for a frame
// about as large as those the pool was for), its error ends the process (FrameMemory.h).
//
// cairo destroys a pool once all of its segment is free, as it counts it; in a pool of blocks of
// 64 MiB and more (a monitor larger than 3840 x 2160) the smallest block is larger than a page,
// and where the system maps the segment off that block's alignment the count never gets there:
// the pool, mapped but with nothing resident, stays until the display is closed.
//
// This rests on how cairo manages its pools, and on GTK letting go of each frame's image by the
// frame's end (so nothing in the segment is in use between frames), which no API promises.
// Where the display has no MIT-SHM (a remote X server), cairo's images are its own and no pool is
// kept.
//
// Thread-safety: main thread (GTK's display); the runs pagesToRestore hands out may be populated
// from any thread while the pool lives. Time-outs: none; making a pool waits for three round trips
// to the server (XSync), letting it go for two, giving its pages back for one (after whatever
// mapInServer asked the server to read), mapInServer for none.
class XlibFramePool {
 public:
  enum class Outcome {
    // The pool is kept.
    kept,
    // The server sent an error (refusal()) while the pool was made, or would not attach its
    // segment, or the system gave no shared memory of that size: no pool.
    refused,
    // cairo hands out images of its own: the display offers no shared memory (MIT-SHM).
    noSharedMemory,
  };

  // The largest and smallest blocks cairo's pools hold: a new pool's largest block is the first
  // power of two above the request that made it (at least 64 KiB), and at most 1 GiB, as cairo
  // counts a block's bytes in an int.
  static constexpr std::size_t smallestBlock = std::size_t{1} << 16;
  static constexpr std::size_t largestBlock = std::size_t{1} << 30;
  // The X server's limit on either side of a pixmap.
  static constexpr int largestSide = 32767;

  // The block that holds a frame of `frameBytes`, within the two limits above (a frame over 1 GiB
  // gets the largest: a 16K monitor's frame is half that).
  static std::size_t blockFor(std::size_t frameBytes) noexcept;

  // The image whose request makes a pool of `block`s: half a block and one row more, so that no
  // pool of smaller blocks can hold it; both sides at most largestSide.
  struct Request {
    int width;
    int height;
  };
  static constexpr Request firstRequest(std::size_t block) noexcept {
    std::size_t rowBytes = 4096;
    while (block / 2 / rowBytes + 1 > static_cast<std::size_t>(largestSide)) rowBytes *= 2;
    return {static_cast<int>(rowBytes / 4), static_cast<int>(block / 2 / rowBytes + 1)};
  }

  // Has cairo make a pool on `display` for frames of up to `frameBytes` (see outcome()).
  XlibFramePool(Display* display, std::size_t frameBytes);
  // Gives the pool's pages back and lets it go: cairo destroys it, and any other pool of the
  // display none of whose blocks is in use.
  ~XlibFramePool();
  XlibFramePool(const XlibFramePool&) = delete;
  XlibFramePool& operator=(const XlibFramePool&) = delete;

  Outcome outcome() const noexcept { return outcome_; }
  // The error code the server sent while the pool was made, or when asked to attach its segment
  // (BadAlloc, BadAccess, ...); 0 for none, as where the system gave no segment of that size.
  int refusal() const noexcept { return refusal_; }
  // The frames the pool was made for.
  std::size_t frameBytes() const noexcept { return frameBytes_; }
  // Its blocks (blockFor(frameBytes())).
  std::size_t blockBytes() const noexcept { return blockBytes_; }
  // The shared memory the pool's blocks are in, as this process maps it; empty unless kept.
  std::span<const std::byte> segment() const noexcept { return segment_; }

  // Hands every page of the pool's segment back to the system, and keeps the pool: for when no
  // frame is drawn, once the server is done with the last one (it waits for that). Notes which
  // pages were resident: those the frames used. What it costs is those pages (13 ms for 32 MiB
  // here); the rest of the segment, with nothing resident, costs next to nothing (0.05 ms for
  // 256 MiB), and handing it back too frees what the system may have swapped out of it.
  void giveBackPages();
  // The pages given back last, for the frames about to be drawn, up to `atMost` bytes of them (what
  // the frames take: pages made resident and not used would be given back and restored again at
  // every rest), in runs: to be made resident again, cleared (core::ResidentMemory::populate), from
  // any thread while this pool lives. Forgets them: the next call, before the next giveBackPages,
  // returns none.
  std::vector<std::span<std::byte>> pagesToRestore(std::size_t atMost);
  // Has the X server map `runs` of the segment (pagesToRestore's) again, ahead of the frames, and
  // does not wait for it. The server maps System V memory a page at a time, as it first reads each
  // page (no fault-around for such memory): some 5.5 us a page here, 45 ms for a frame filling
  // 3840 x 2160, which the first frame after a rest waited for in the server, last, before it
  // showed. Asked for as the frame is drawn, the server reads a pixel of every page meanwhile,
  // into a pixmap made for that and let go at once, a page's row a pixel, through a second
  // attachment of the segment (the server maps a segment it attached once, however often it is
  // attached). Nothing where the server did not take that attachment, or on a display that is not
  // GDK's (whose traps let an error about requests not waited for go by).
  void mapInServer(const std::vector<std::span<std::byte>>& runs);

 private:
  void make();
  // Attaches the segment a second time, for the server's reads (mapInServer).
  void attachReader(int shmid);
  void detachReader();
  void letGo();

  Display* const display_;
  const std::size_t frameBytes_;
  const std::size_t blockBytes_;
  Outcome outcome_ = Outcome::refused;
  int refusal_ = 0;
  cairo_surface_t* kept_ = nullptr;
  std::span<std::byte> segment_;
  // The segment's second attachment (0 without it), and the GC the server's reads go through.
  unsigned long readerSegment_ = 0;
  GC readerGc_ = nullptr;
  // The pixels of a page in a row of the screen's depth.
  int readerRowPixels_ = 0;
  // The runs of pages (offset, bytes) resident when they were given back last.
  std::vector<std::pair<std::size_t, std::size_t>> givenBack_;
};

}  // namespace pelk::desktop
