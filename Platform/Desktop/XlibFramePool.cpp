#include "Platform/Desktop/XlibFramePool.h"

#include <cairo-xlib.h>
#include <gdk/x11/gdkx.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <unistd.h>

// After cairo-xlib.h, which brings Xlib's header in first.
#include <X11/extensions/XShm.h>

#include <algorithm>
#include <bit>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Desktop/XErrorTrap.h"

namespace pelk::desktop {

namespace {

// What is kept: one block of the smallest size cairo hands out of a pool.
constexpr int keptSide = 32;
// cairo's pool is a segment of eight of its largest blocks.
constexpr std::size_t blocksPerSegment = 8;
// The pages the server reads in one request (mapInServer): 4 MiB, some 6 ms of its time here, so
// that it holds other clients' requests no longer than that.
constexpr std::size_t pagesPerRead = 1024;

// Every block cairo's pools have gets a first request that the server accepts and that makes a
// pool of that block: more than half a block (no pool of smaller blocks holds it) and less than a
// whole one (the pool's blocks are not larger), in ARGB32 rows.
constexpr bool everyFirstRequestFits() {
  for (std::size_t block = XlibFramePool::smallestBlock; block <= XlibFramePool::largestBlock; block *= 2) {
    const auto [width, height] = XlibFramePool::firstRequest(block);
    const std::size_t bytes = std::size_t{4} * static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    if (width < 1 || height < 1 || width > XlibFramePool::largestSide || height > XlibFramePool::largestSide ||
        bytes <= block / 2 || bytes >= block) {
      return false;
    }
  }
  return true;
}
static_assert(everyFirstRequestFits());

// Hands the pages of `image`'s pixels back to the system: shared memory, whose pages stay with the
// segment until they are removed, and which the next frame to use them faults in again, cleared.
// An image that is not shared memory (cairo's fallback) keeps its pages; it is freed anyway.
void removePages(cairo_surface_t* image) {
  unsigned char* data = cairo_image_surface_get_data(image);
  const auto bytes = static_cast<std::size_t>(cairo_image_surface_get_stride(image)) *
                     static_cast<std::size_t>(cairo_image_surface_get_height(image));
  if (data && reinterpret_cast<std::uintptr_t>(data) % 4096 == 0) madvise(data, bytes, MADV_REMOVE);
}

// A surface of `display`'s root window: any surface of the display leads cairo to the display's
// pools, which the windows' share.
cairo_surface_t* rootSurface(Display* display) {
  return cairo_xlib_surface_create(display, DefaultRootWindow(display), DefaultVisual(display, DefaultScreen(display)),
                                   1, 1);
}

// The System V shared memory segment this process maps at `address` (as /proc/self/maps names
// it: "/SYSV<key>", its id as the inode); nothing when the address is not in one. Read by whole
// lines, however long a mapped file's name makes them.
struct SharedSegment {
  std::span<std::byte> memory;
  int id = -1;
};
SharedSegment sharedSegmentContaining(const void* address) {
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream maps("/proc/self/maps");
  if (!address || !maps) return {};
  for (std::string line; std::getline(maps, line);) {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    unsigned long inode = 0;
    int nameAt = 0;
    // start-end perms offset device inode name
    if (std::sscanf(line.c_str(), "%" SCNxPTR "-%" SCNxPTR " %*s %*s %*s %lu %n", &start, &end, &inode, &nameAt) < 3) {
      continue;
    }
    if (at < start || at >= end) continue;
    if (nameAt <= 0 || line.compare(static_cast<std::size_t>(nameAt), 5, "/SYSV") != 0) return {};
    return {{reinterpret_cast<std::byte*>(start), end - start}, static_cast<int>(inode)};
  }
  return {};
}

// The runs of `memory`'s pages resident now (mincore), as (offset, bytes); none where it cannot
// tell.
std::vector<std::pair<std::size_t, std::size_t>> residentRuns(std::span<std::byte> memory) {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> resident(memory.size() / page);
  std::vector<std::pair<std::size_t, std::size_t>> runs;
  if (resident.empty() || mincore(memory.data(), resident.size() * page, resident.data()) != 0) return runs;
  for (std::size_t index = 0; index < resident.size(); ++index) {
    if (!(resident[index] & 1)) continue;
    if (!runs.empty() && runs.back().first + runs.back().second == index * page) {
      runs.back().second += page;
    } else {
      runs.emplace_back(index * page, page);
    }
  }
  return runs;
}

// Whether the server attaches a segment of this process's shared memory of the size cairo will
// make for a pool of `block`s first asked for with `requestBytes`: eight blocks, or where the
// system gives no segment that large, half as many, and so on while that holds the request twice,
// as cairo tries. 0 when it does, the error it sent when it does not (a server short of address
// space refuses with BadAccess), or -1 when the system gives no such segment. Makes a segment of
// its own, with no page touched, and lets it go.
int serverAttaches(Display* display, std::size_t block, std::size_t requestBytes) {
  XShmSegmentInfo segment{};
  segment.shmid = -1;
  for (std::size_t bytes = blocksPerSegment * block; segment.shmid == -1 && bytes >= 2 * requestBytes; bytes /= 2) {
    segment.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  }
  if (segment.shmid == -1) return -1;
  segment.shmaddr = static_cast<char*>(shmat(segment.shmid, nullptr, 0));
  // Removed now, gone once both sides let go of it.
  shmctl(segment.shmid, IPC_RMID, nullptr);
  if (segment.shmaddr == reinterpret_cast<char*>(-1)) return -1;
  segment.readOnly = False;
  int error = -1;
  {
    XErrorTrap trap(display);
    if (XShmAttach(display, &segment)) {
      error = trap.sync();
      if (error == 0) XShmDetach(display, &segment);
    }
  }
  shmdt(segment.shmaddr);
  return error;
}

}  // namespace

std::size_t XlibFramePool::blockFor(std::size_t frameBytes) noexcept {
  return std::bit_ceil(std::clamp(frameBytes, smallestBlock, largestBlock));
}

XlibFramePool::XlibFramePool(Display* display, std::size_t frameBytes)
    : display_(display), frameBytes_(frameBytes), blockBytes_(blockFor(frameBytes)) {
  make();
}

XlibFramePool::~XlibFramePool() {
  if (outcome_ != Outcome::kept) return;
  // What the frames touched goes back to the system even where cairo keeps the pool.
  giveBackPages();
  letGo();
}

void XlibFramePool::make() {
  if (!XShmQueryExtension(display_)) {
    outcome_ = Outcome::noSharedMemory;
    return;
  }
  const Request request = firstRequest(blockBytes_);
  const std::size_t requestBytes = std::size_t{4} * static_cast<std::size_t>(request.width) * request.height;
  if (const int attached = serverAttaches(display_, blockBytes_, requestBytes); attached != 0) {
    refusal_ = std::max(attached, 0);
    return;
  }
  XErrorTrap trap(display_);
  cairo_surface_t* root = rootSurface(display_);
  cairo_surface_t* first = cairo_surface_create_similar_image(root, CAIRO_FORMAT_ARGB32, request.width, request.height);
  // Taken from the pool the first request made, while that one still holds its block.
  kept_ = cairo_surface_create_similar_image(root, CAIRO_FORMAT_ARGB32, keptSide, keptSide);
  // Neither image's pixels are read again: the making leaves nothing resident.
  removePages(first);
  removePages(kept_);
  cairo_surface_destroy(first);
  cairo_surface_destroy(root);
  refusal_ = trap.sync();
  if (refusal_ == 0) {
    const SharedSegment segment = sharedSegmentContaining(cairo_image_surface_get_data(kept_));
    segment_ = segment.memory;
    if (!segment_.empty()) {
      outcome_ = Outcome::kept;
      attachReader(segment.id);
      return;
    }
    outcome_ = Outcome::noSharedMemory;
  }
  letGo();
}

void XlibFramePool::attachReader(int shmid) {
  // Reads are asked for without waiting, under GDK's traps: on GDK's display alone.
  if (!gdk_x11_lookup_xdisplay(display_)) return;
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const int screen = DefaultScreen(display_);
  // Rows of a page exactly, in pixels of the server's size for the screen's depth.
  int formats = 0;
  XPixmapFormatValues* format = XListPixmapFormats(display_, &formats);
  for (int index = 0; index < formats; ++index) {
    const auto bits = static_cast<std::size_t>(std::max(format[index].bits_per_pixel, 0));
    if (format[index].depth == DefaultDepth(display_, screen) && bits > 0 && page * 8 % bits == 0) {
      readerRowPixels_ = static_cast<int>(page * 8 / bits);
    }
  }
  if (format) XFree(format);
  if (readerRowPixels_ == 0) return;
  // The server finds the segment it attached for cairo by its id, and maps it once for both.
  XShmSegmentInfo reader{};
  reader.shmid = shmid;
  reader.shmaddr = reinterpret_cast<char*>(segment_.data());
  reader.readOnly = True;
  XErrorTrap trap(display_);
  if (!XShmAttach(display_, &reader)) return;
  readerSegment_ = reader.shmseg;
  readerGc_ = XCreateGC(display_, RootWindow(display_, screen), 0, nullptr);
  if (trap.sync() != 0) detachReader();
}

void XlibFramePool::detachReader() {
  if (readerSegment_ == 0) return;
  XErrorTrap trap(display_);
  if (readerGc_) XFreeGC(display_, readerGc_);
  XShmSegmentInfo reader{};
  reader.shmseg = readerSegment_;
  XShmDetach(display_, &reader);
  readerSegment_ = 0;
  readerGc_ = nullptr;
}

void XlibFramePool::mapInServer(const std::vector<std::span<std::byte>>& runs) {
  if (readerSegment_ == 0 || runs.empty()) return;
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const int screen = DefaultScreen(display_);
  XShmSegmentInfo reader{};
  reader.shmseg = readerSegment_;
  reader.shmaddr = reinterpret_cast<char*>(segment_.data());
  // Images of a row a page; the server copies their first column into a pixmap made for these
  // reads and let go after them: nothing of it stays in the server at rest.
  XImage rows{};
  rows.width = readerRowPixels_;
  rows.depth = DefaultDepth(display_, screen);
  rows.format = ZPixmap;
  rows.obdata = reinterpret_cast<char*>(&reader);
  GdkDisplay* display = gdk_x11_lookup_xdisplay(display_);
  gdk_x11_display_error_trap_push(display);
  const Pixmap column = XCreatePixmap(display_, RootWindow(display_, screen), 1, static_cast<unsigned>(pagesPerRead),
                                      static_cast<unsigned>(rows.depth));
  for (const std::span<std::byte> run : runs) {
    // Whole pages: the runs the pool hands out start and end on them.
    for (std::size_t offset = 0; offset + page <= run.size();) {
      const std::size_t pages = std::min((run.size() - offset) / page, pagesPerRead);
      rows.data = reinterpret_cast<char*>(run.data() + offset);
      rows.height = static_cast<int>(pages);
      XShmPutImage(display_, column, readerGc_, &rows, 0, 0, 0, 0, 1, static_cast<unsigned>(pages), False);
      offset += pages * page;
    }
  }
  XFreePixmap(display_, column);
  // Sent now, and not waited for: the server reads while the frame is drawn.
  XFlush(display_);
  gdk_x11_display_error_trap_pop_ignored(display);
}

void XlibFramePool::giveBackPages() {
  if (segment_.empty()) return;
  // No frame the server has yet to read may lose its pixels.
  XSync(display_, False);
  givenBack_ = residentRuns(segment_);
  madvise(segment_.data(), segment_.size(), MADV_REMOVE);
}

std::vector<std::span<std::byte>> XlibFramePool::pagesToRestore(std::size_t atMost) {
  std::vector<std::span<std::byte>> runs;
  for (const auto& [offset, bytes] : givenBack_) {
    const std::size_t restored = std::min(bytes, atMost);
    if (restored == 0) break;
    runs.push_back(segment_.subspan(offset, restored));
    atMost -= restored;
  }
  givenBack_.clear();
  return runs;
}

void XlibFramePool::letGo() {
  // cairo destroys a pool when a block of it is freed and none is left in use. The last frame's
  // block may still wait for the server, in cairo's queue, which cairo empties when the next block
  // is asked for and the server has handled the requests before. So: the server is waited for, a
  // block is asked for (which frees those waiting), the kept one is let go, and then the one just
  // taken, whose freeing destroys the pools that are left with nothing in use. Under a trap: a
  // pool made while the server sent an error goes the same way.
  detachReader();
  XErrorTrap trap(display_);
  trap.sync();
  cairo_surface_t* root = rootSurface(display_);
  cairo_surface_t* last = cairo_surface_create_similar_image(root, CAIRO_FORMAT_ARGB32, keptSide, keptSide);
  if (kept_) cairo_surface_destroy(kept_);
  kept_ = nullptr;
  cairo_surface_destroy(last);
  cairo_surface_destroy(root);
  segment_ = {};
}

}  // namespace pelk::desktop
