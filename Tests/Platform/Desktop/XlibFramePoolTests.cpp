#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <thread>
#include <vector>

#include "Platform/Core/ResidentMemory.h"
#include "Platform/Desktop/LargestMonitor.h"
#include "Platform/Desktop/XlibFramePool.h"
#include "Tests/Platform/Desktop/OwnXServer.h"
#include "Tests/Platform/Desktop/ServerPixmaps.h"
#include "Tests/Platform/Desktop/XlibFrames.h"
#include "Tests/Support/Desktop/GtkTest.h"
#include "Tests/Support/SysVSegments.h"

// After gtest, whose names Xlib's macros (None, Bool) would change.
#include <X11/Xlib.h>
#include <gdk/x11/gdkx.h>

namespace pelk::desktop {
namespace {

constexpr std::size_t MiB = 1024 * 1024;

// The pool's effect, measured against frames drawn without it in the same process. This program
// makes no other pool on GTK's connection, so the frames before it and after it go through
// cairo's own.
class XlibFramePoolTest : public test::GtkTest {
 protected:
  void SetUp() override {
    GtkTest::SetUp();
    frames_.emplace(1024, 640);
  }
  void TearDown() override {
    frames_.reset();
    GtkTest::TearDown();
  }

  // The bytes of `pool`'s segment that the X server `display` hands frames to maps now.
  static std::size_t serverMaps(Display* display, const XlibFramePool& pool) {
    return test::mappedByServer(display, pool.segment());
  }

  std::optional<test::XlibFrames> frames_;
};

TEST_F(XlibFramePoolTest, FramesReuseThePoolsMemoryWhileItLivesAndAfterItsPagesWentBack) {
  // A page for every 4 KiB of a frame: what each frame faults in when its memory is new.
  const long framePages = frames_->bytes() / 4096;
  EXPECT_GT(frames_->faultsPerFrame(), framePages / 2) << "page faults per frame without the pool, of " << framePages;
  {
    XlibFramePool pool(frames_->display(), frames_->bytes());
    ASSERT_EQ(pool.outcome(), XlibFramePool::Outcome::kept);
    EXPECT_LT(frames_->faultsPerFrame(), framePages / 20) << "page faults per frame with the pool, of " << framePages;
    const std::size_t used = test::residentBytes(pool.segment());
    pool.giveBackPages();
    EXPECT_EQ(test::residentBytes(pool.segment()), 0u) << "bytes of the pool resident once its pages went back";
    // The first frames fault their blocks in again; those after them find them there.
    EXPECT_LT(frames_->faultsPerFrame(), framePages / 20)
        << "page faults per frame with the pool after its pages went back, of " << framePages;
    // Or the pages the frames used are made resident again at once, by another thread, and the
    // very next frame finds them there; no more of them than asked for, and once.
    const auto restore = [&pool](std::size_t atMost) {
      const auto runs = pool.pagesToRestore(atMost);
      std::thread([&runs] {
        for (const auto run : runs) core::ResidentMemory::populate(run);
      }).join();
    };
    pool.giveBackPages();
    restore(used);
    EXPECT_EQ(test::residentBytes(pool.segment()), used) << "bytes of the pool resident again";
    EXPECT_LT(frames_->faultsPerFrame(0), framePages / 20)
        << "page faults of the frames after the pages were restored, of " << framePages;
    const std::size_t half = used / 2 / 4096 * 4096;
    pool.giveBackPages();
    restore(half);
    EXPECT_EQ(test::residentBytes(pool.segment()), half) << "bytes of the pool resident again, half asked for";
    EXPECT_TRUE(pool.pagesToRestore(used).empty()) << "pages to restore a second time";
  }
  EXPECT_GT(frames_->faultsPerFrame(), framePages / 2)
      << "page faults per frame once the pool is gone, of " << framePages;
}

// The pages to restore are mapped in the X server again as soon as they are asked for, before any
// frame: the frame after a rest would otherwise wait for the server to map them, a page at a time.
TEST_F(XlibFramePoolTest, TheServerMapsThePagesToRestoreAgainBeforeAnyFrame) {
  // What of the server's memory this process holds in pixmaps: none of it is the reads' once they
  // are done. The pool keeps cairo's pixmap of the block it holds (4 KiB, in the segment); one a
  // pixel wide kept to take a pixel of each of the segment's pages would hold 32 KiB more.
  const auto pixmapBytes = [&] {
    const std::optional<std::uint64_t> bytes = test::pixmapBytesHeldBy(frames_->display());
    EXPECT_TRUE(bytes) << "the X server has no X-Resource extension";
    return bytes.value_or(0);
  };
  const std::uint64_t pixmapsBefore = pixmapBytes();
  XlibFramePool pool(frames_->display(), frames_->bytes());
  ASSERT_EQ(pool.outcome(), XlibFramePool::Outcome::kept);
  EXPECT_LT(pixmapBytes() - pixmapsBefore, 8 * 1024u) << "bytes of pixmaps the pool's making left in the server";
  frames_->faultsPerFrame();
  const std::size_t used = test::residentBytes(pool.segment());
  ASSERT_GE(used, std::size_t(frames_->bytes())) << "bytes of the pool the frames used";
  EXPECT_GE(serverMaps(frames_->display(), pool), used) << "bytes of the pool the server maps while the frames go";

  pool.giveBackPages();
  EXPECT_EQ(serverMaps(frames_->display(), pool), 0u) << "bytes of the pool the server maps once its pages went back";
  const std::uint64_t pixmapsAtRest = pixmapBytes();
  pool.mapInServer(pool.pagesToRestore(used));
  EXPECT_GE(serverMaps(frames_->display(), pool), used)
      << "bytes of the pool the server maps again, with no frame drawn";
  EXPECT_EQ(pixmapBytes(), pixmapsAtRest)
      << "bytes of pixmaps this process holds in the server once the reads are done";
}

// Whatever the depth of the screen: where a pixel takes 2 bytes, rows of as many pixels take half
// the bytes, and a pixel read at the start of each would leave every other page to the frames.
TEST_F(XlibFramePoolTest, TheServerMapsEveryPageToRestoreWhateverTheScreensDepth) {
  for (const int depth : {16, 30}) {
    SCOPED_TRACE(testing::Message() << "a screen of depth " << depth);
    test::OwnXServer server({.depth = depth});
    ASSERT_TRUE(server.started()) << server.error();
    GdkDisplay* display = gdk_display_open(server.name().c_str());
    ASSERT_NE(display, nullptr);
    {
      test::XlibFrames frames(640, 480, gdk_x11_display_get_xdisplay(display));
      XlibFramePool pool(frames.display(), frames.bytes());
      ASSERT_EQ(pool.outcome(), XlibFramePool::Outcome::kept) << "refused with error " << pool.refusal();
      frames.faultsPerFrame();
      const std::size_t used = test::residentBytes(pool.segment());
      ASSERT_GT(used, 0u) << "bytes of the pool the frames used";
      pool.giveBackPages();
      ASSERT_EQ(serverMaps(frames.display(), pool), 0u) << "bytes of the pool the server maps once its pages went back";
      pool.mapInServer(pool.pagesToRestore(used));
      EXPECT_GE(serverMaps(frames.display(), pool), used) << "bytes of the pool the server maps again, of " << used;
    }
    gdk_display_close(display);
  }
}

// Every block cairo's pools have, and a frame larger than the largest (any X client may define a
// monitor of 65535 pixels a side): the server takes every request that makes the pool, whose
// segment is eight of those blocks, the making leaves nothing resident, and frames drawn then go
// through it. Each on a connection of its own: cairo keeps a pool of blocks of 64 MiB and more for
// the connection's life where the system maps its segment off their alignment, and the next case
// measures a pool of its own.
TEST_F(XlibFramePoolTest, APoolOfEachBlockSizeTakesTheFrames) {
  struct Case {
    std::size_t frameBytes;
    std::size_t block;
  };
  std::vector<Case> cases;
  for (std::size_t block = XlibFramePool::smallestBlock; block <= XlibFramePool::largestBlock; block *= 2) {
    cases.push_back({block, block});
  }
  cases.push_back({LargestMonitor::frameBytes(65535, 65535, 1), XlibFramePool::largestBlock});
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "a pool for frames of " << c.frameBytes << " bytes");
    // Frames of at most half a block, and no more than the 1024 x 640 of the other tests.
    const int height = static_cast<int>(std::min<std::size_t>(640, c.block / 2 / (256 * 4)));
    test::XlibFrames frames(256, height, test::XlibFrames::Connection::own);
    const XlibFramePool pool(frames.display(), c.frameBytes);
    ASSERT_EQ(pool.outcome(), XlibFramePool::Outcome::kept) << "refused with error " << pool.refusal();
    EXPECT_EQ(pool.blockBytes(), c.block);
    EXPECT_EQ(pool.segment().size(), 8 * c.block) << "the pool's segment";
    EXPECT_EQ(test::residentBytes(pool.segment()), 0u) << "bytes of the segment the making left resident";
    frames.faultsPerFrame();
    EXPECT_GE(test::residentBytes(pool.segment()), static_cast<std::size_t>(frames.bytes()))
        << "bytes of the segment resident once frames were drawn";
  }
}

TEST_F(XlibFramePoolTest, ThePoolLeavesNoSharedMemoryBehind) {
  constexpr long slackKiB = 256;
  const long before = test::residentSharedMemoryKiB();
  std::optional<XlibFramePool> pool;
  // For a 1920 x 1080 monitor: blocks of 8 MiB; the request that makes the pool is 4 MiB, which
  // cairo clears.
  pool.emplace(frames_->display(), std::size_t{1920} * 1080 * 4);
  ASSERT_EQ(pool->outcome(), XlibFramePool::Outcome::kept);
  EXPECT_EQ(pool->segment().size(), 8 * 8 * MiB);
  EXPECT_LT(test::residentSharedMemoryKiB() - before, slackKiB)
      << "KiB of shared memory the pool's making left resident";
  frames_->faultsPerFrame();
  EXPECT_GE(test::residentSharedMemoryKiB() - before, frames_->bytes() / 1024)
      << "KiB of shared memory resident while the frames use the pool";
  pool->giveBackPages();
  EXPECT_LT(test::residentSharedMemoryKiB() - before, slackKiB)
      << "KiB of shared memory resident once the pool's pages went back";
  frames_->faultsPerFrame();
  pool.reset();
  EXPECT_LT(test::residentSharedMemoryKiB() - before, slackKiB) << "KiB of shared memory left resident by the pool";
}

}  // namespace
}  // namespace pelk::desktop
