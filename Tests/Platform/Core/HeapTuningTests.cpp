#include "Platform/Core/HeapTuning.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "Platform/Core/ProcessRunner.h"
#include "Tests/Support/BuildTreePath.h"

namespace pelk::core {
namespace {

// The page faults of each frame the probe drew (see HeapFrameProbe.cpp).
std::vector<long> frameFaults(const std::vector<std::string>& arguments) {
  const auto result = ProcessRunner::run(test::buildTreePath(PELK_HEAP_FRAME_PROBE_PATH), arguments);
  EXPECT_EQ(result.status, 0) << result.output;
  std::vector<long> faults;
  std::istringstream line(result.output);
  for (long count = 0; line >> count;) faults.push_back(count);
  EXPECT_EQ(faults.size(), 8u) << result.output;
  return faults;
}

TEST(HeapTuningTest, FrameSizedBlocksStayMappedFromFrameToFrame) {
  // Two blocks of 1024 x 640 pixels: 1,280 pages a frame.
  constexpr long framePages = 1024L * 640 * 4 * 2 / 4096;
  const std::vector<long> defaults = frameFaults({});
  const std::vector<long> tuned = frameFaults({"tuned"});
  ASSERT_EQ(defaults.size(), tuned.size());
  // The first frames map what later ones reuse; from the third on, every frame is a steady one.
  for (std::size_t frame = 2; frame < tuned.size(); ++frame) {
    // What the settings are for: glibc's own give the frames' memory back, and each frame faults it in anew.
    EXPECT_GT(defaults[frame], framePages / 2) << "frame " << frame << " without the settings";
    EXPECT_LT(tuned[frame], framePages / 50) << "frame " << frame;
  }
}

}  // namespace
}  // namespace pelk::core
