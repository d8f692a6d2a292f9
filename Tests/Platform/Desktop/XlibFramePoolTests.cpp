#include <gtest/gtest.h>

#include <optional>

#include "Platform/Desktop/LargestMonitor.h"
#include "Platform/Desktop/XlibFramePool.h"
#include "Tests/Platform/Desktop/XlibFrames.h"
#include "Tests/Support/Desktop/GtkTest.h"

namespace pelk::desktop {
namespace {

// The pool's effect, measured against frames drawn without it in the same process. This program
// makes no other pool, so the frames before it and after it go through cairo's own.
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

  std::optional<test::XlibFrames> frames_;
};

TEST_F(XlibFramePoolTest, FramesReuseThePoolsMemoryWhileItLives) {
  // A page for every 4 KiB of a frame: what each frame faults in when its memory is new.
  const long framePages = frames_->bytes() / 4096;
  EXPECT_GT(frames_->faultsPerFrame(), framePages / 2) << "page faults per frame without the pool, of " << framePages;
  {
    const XlibFramePool pool(frames_->display(), frames_->bytes());
    EXPECT_LT(frames_->faultsPerFrame(), framePages / 20) << "page faults per frame with the pool, of " << framePages;
  }
  EXPECT_GT(frames_->faultsPerFrame(), framePages / 2)
      << "page faults per frame once the pool is gone, of " << framePages;
}

// A monitor larger than cairo's pools can serve (any X client may define one of 65535 pixels a
// side): the pool is of their largest blocks, and the frames use it as any other. On a connection
// of its own: cairo keeps a pool of such large blocks for the connection's life when the system
// maps its segment off their alignment, and the next tests measure pools of their own.
TEST_F(XlibFramePoolTest, APoolForAFrameLargerThanCairosPoolsHoldIsOfTheirLargestBlocks) {
  test::XlibFrames frames(1024, 640, test::XlibFrames::Connection::own);
  const long framePages = frames.bytes() / 4096;
  EXPECT_GT(frames.faultsPerFrame(), framePages / 2) << "page faults per frame without the pool, of " << framePages;
  const XlibFramePool pool(frames.display(), LargestMonitor::frameBytes(65535, 65535, 1));
  EXPECT_LT(frames.faultsPerFrame(), framePages / 20) << "page faults per frame with the pool, of " << framePages;
}

TEST_F(XlibFramePoolTest, ThePoolLeavesNoSharedMemoryBehind) {
  constexpr long slackKiB = 256;
  const long before = test::residentSharedMemoryKiB();
  std::optional<XlibFramePool> pool;
  // For a 1920 x 1080 monitor: the request that makes the pool is 4 MiB, which cairo clears.
  pool.emplace(frames_->display(), std::size_t{1920} * 1080 * 4);
  EXPECT_LT(test::residentSharedMemoryKiB() - before, slackKiB)
      << "KiB of shared memory the pool's making left resident";
  frames_->faultsPerFrame();
  EXPECT_GT(test::residentSharedMemoryKiB() - before, frames_->bytes() / 1024)
      << "KiB of shared memory resident while the frames use the pool";
  pool.reset();
  EXPECT_LT(test::residentSharedMemoryKiB() - before, slackKiB) << "KiB of shared memory left resident by the pool";
}

}  // namespace
}  // namespace pelk::desktop
