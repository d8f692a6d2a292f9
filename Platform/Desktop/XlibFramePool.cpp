#include "Platform/Desktop/XlibFramePool.h"

#include <cairo-xlib.h>
#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>

namespace pelk::desktop {

namespace {

// cairo's pools: a new pool's largest block is the first power of two above the request that
// made it (at least 64 KiB), and the pool holds eight of them.
constexpr std::size_t smallestLargestBlock = std::size_t{1} << 16;
// ... and at most 1 GiB: cairo counts a block's bytes in an int, and an image's. A larger block's
// count wraps, and so does a request of 2 GiB or more, to a small block whose pages removePages
// would take as the request's, past its segment's end into whatever memory is mapped next.
constexpr std::size_t largestBlock = std::size_t{1} << 30;
// What is kept: one block of the smallest size cairo hands out of a pool.
constexpr int keptSide = 32;
// The width of the first request's image, whose rows are then 4 KiB.
constexpr int requestWidth = 1024;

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

}  // namespace

XlibFramePool::XlibFramePool(Display* display, std::size_t frameBytes) : display_(display), frameBytes_(frameBytes) {
  // Half the block a frame needs, and a row more: the smallest request that makes a pool with such
  // blocks, and one that no pool of smaller blocks (one a frame made on its own) can hold.
  const std::size_t block = std::bit_ceil(std::clamp(frameBytes, smallestLargestBlock, largestBlock));
  const int requestHeight = static_cast<int>(block / 2 / (requestWidth * 4)) + 1;
  cairo_surface_t* root = rootSurface(display);
  cairo_surface_t* first = cairo_surface_create_similar_image(root, CAIRO_FORMAT_ARGB32, requestWidth, requestHeight);
  // Taken from the pool the first request made, while that one still holds its block.
  kept_ = cairo_surface_create_similar_image(root, CAIRO_FORMAT_ARGB32, keptSide, keptSide);
  removePages(first);
  cairo_surface_destroy(first);
  cairo_surface_destroy(root);
}

XlibFramePool::~XlibFramePool() {
  // cairo destroys a pool when a block of it is freed and none is left in use. The last frame's
  // block may still wait for the server, in cairo's queue, which cairo empties when the next block
  // is asked for and the server has handled the requests before. So: the server is waited for, a
  // block is asked for (which frees those waiting), the kept one is let go, and then the one just
  // taken, whose freeing destroys the pools that are left with nothing in use.
  XSync(display_, False);
  cairo_surface_t* root = rootSurface(display_);
  cairo_surface_t* last = cairo_surface_create_similar_image(root, CAIRO_FORMAT_ARGB32, keptSide, keptSide);
  cairo_surface_destroy(kept_);
  cairo_surface_destroy(last);
  cairo_surface_destroy(root);
}

}  // namespace pelk::desktop
