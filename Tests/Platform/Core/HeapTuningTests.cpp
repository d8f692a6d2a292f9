#include "Platform/Core/HeapTuning.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "Platform/Core/ProcessRunner.h"
#include "Tests/Support/BuildTreePath.h"

namespace pelk::core {
namespace {

// The page faults of each frame the probe drew (see HeapFrameProbe.cpp). The probe gets an empty
// environment: allocator settings of the caller's (GLIBC_TUNABLES, MALLOC_TOP_PAD_, ...) would
// change what glibc's defaults do.
std::vector<long> frameFaults(const std::vector<std::string>& arguments) {
  std::vector<std::string> command{"env", "-i", test::buildTreePath(PELK_HEAP_FRAME_PROBE_PATH).string()};
  command.insert(command.end(), arguments.begin(), arguments.end());
  const auto result = ProcessRunner::runCommand(command);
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

TEST(HeapTuningTest, TheUsersOwnLimitsStand) {
  struct Case {
    std::vector<const char*> environment;
    bool usersOwn;
  };
  for (const Case& c : std::vector<Case>{
           {{"HOME=/home/ada", "LANG=C.UTF-8"}, false},
           {{"MALLOC_TRIM_THRESHOLD_=131072"}, true},
           {{"MALLOC_MMAP_THRESHOLD_=0"}, true},
           {{"MALLOC_TOP_PAD_=8388608"}, true},
           {{"MALLOC_MMAP_MAX_=0"}, true},
           // Other allocator settings leave these limits to the client.
           {{"MALLOC_ARENA_MAX=2", "MALLOC_CHECK_=3"}, false},
           {{"GLIBC_TUNABLES=glibc.malloc.trim_threshold=1048576"}, true},
           {{"GLIBC_TUNABLES=glibc.malloc.arena_max=2:glibc.malloc.mmap_threshold=65536"}, true},
           {{"GLIBC_TUNABLES=glibc.malloc.arena_max=2:glibc.malloc.tcache_count=0"}, false},
           // A tunable is only that name followed by its value.
           {{"GLIBC_TUNABLES=glibc.malloc.top_pad_x=1"}, false},
           {{"XGLIBC_TUNABLES=glibc.malloc.top_pad=1", "MALLOC_TOP_PAD=1"}, false},
       }) {
    std::vector<const char*> environment = c.environment;
    environment.push_back(nullptr);
    EXPECT_EQ(HeapTuning::userSetsLimits(environment.data()), c.usersOwn) << c.environment.front();
  }
  EXPECT_FALSE(HeapTuning::userSetsLimits(nullptr));
}

}  // namespace
}  // namespace pelk::core
