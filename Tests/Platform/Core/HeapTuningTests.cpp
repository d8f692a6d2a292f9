#include <gtest/gtest.h>

#include <climits>
#include <sstream>
#include <string>
#include <vector>

#include "Platform/Core/HeapTuning.h"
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

constexpr std::size_t mebibyte = std::size_t{1} << 20;

TEST(HeapTuningTest, FrameSizedBlocksStayMappedFromFrameToFrame) {
  struct Case {
    int width;
    int height;
    // Without the settings, and with those for a smaller monitor's frames: each frame faults its
    // blocks in anew.
    std::vector<std::vector<std::string>> untuned;
  };
  const auto frameOf = [](int width, int height) { return std::to_string(std::size_t(width) * height * 4); };
  for (const Case& c : std::vector<Case>{
           // A window of the default size: glibc's own limits give the blocks back.
           {1024, 640, {{}}},
           // A 4K monitor's frame passes the heap's top with the limits a small monitor gets, and a
           // 5K monitor's blocks are mapped one by one.
           {3840, 2160, {{"--tuned-for", frameOf(1920, 1080)}}},
           {5120, 2880, {{}, {"--tuned-for", frameOf(1920, 1080)}, {"--tuned-for", frameOf(3840, 2160)}}},
       }) {
    const std::string what = std::to_string(c.width) + " x " + std::to_string(c.height);
    const std::vector<std::string> frame{std::to_string(c.width), std::to_string(c.height),
                                         std::to_string(HeapTuning::blocksFreedPerFrame)};
    const long framePages = long(c.width) * c.height * 4 * long(HeapTuning::blocksFreedPerFrame) / 4096;
    const auto with = [&](std::vector<std::string> arguments) {
      arguments.insert(arguments.end(), frame.begin(), frame.end());
      return frameFaults(arguments);
    };
    const std::vector<long> tuned = with({"--tuned-for", frameOf(c.width, c.height)});
    // The first frames map what later ones reuse; from the third on, every frame is a steady one.
    for (std::size_t index = 2; index < tuned.size(); ++index) {
      EXPECT_LT(tuned[index], framePages / 50) << what << ", frame " << index;
    }
    // What the settings are for.
    for (const auto& arguments : c.untuned) {
      const std::vector<long> faults = with(arguments);
      for (std::size_t index = 2; index < faults.size(); ++index) {
        EXPECT_GT(faults[index], framePages / 2)
            << what << ", frame " << index << " with " << testing::PrintToString(arguments);
      }
    }
  }
}

// At a rest the frames' blocks go back to the system, and the next frame faults them in anew;
// restored before that frame, they are there for it.
TEST(HeapTuningTest, FreeMemoryGivenBackAtRestIsRestoredForTheNextFrame) {
  const std::vector<std::string> frame{"1920", "1080", std::to_string(HeapTuning::blocksFreedPerFrame)};
  const long framePages = 1920L * 1080 * 4 * long(HeapTuning::blocksFreedPerFrame) / 4096;
  const auto with = [&](const char* rest) {
    std::vector<std::string> arguments{"--tuned-for", std::to_string(std::size_t{1920} * 1080 * 4), rest};
    arguments.insert(arguments.end(), frame.begin(), frame.end());
    return frameFaults(arguments);
  };
  EXPECT_GT(with("--rest")[4], framePages / 2) << "the first frame after the rest, its memory given back";
  const std::vector<long> restored = with("--rest-restored");
  for (std::size_t index = 4; index < restored.size(); ++index) {
    EXPECT_LT(restored[index], framePages / 50) << "frame " << index << ", its memory restored before it";
  }
}

TEST(HeapTuningTest, LimitsHoldTheLargestMonitorsFrameAndNeverFallBelowGlibcsOwn) {
  EXPECT_EQ(HeapTuning::limitsFor(0), HeapTuning::smallest);
  EXPECT_EQ(HeapTuning::limitsFor(std::size_t{1920} * 1080 * 4), HeapTuning::smallest);
  for (const std::size_t frame : {std::size_t{3840} * 2160 * 4, std::size_t{5120} * 2880 * 4,
                                  std::size_t{2560} * 1600 * 4 * 4, std::size_t{7680} * 4320 * 4}) {
    const HeapTuning::Limits limits = HeapTuning::limitsFor(frame);
    EXPECT_GT(limits.mmapThreshold, frame) << frame;
    EXPECT_LT(limits.mmapThreshold, frame + frame / 8 + mebibyte) << frame;
    EXPECT_GE(limits.trimThreshold, HeapTuning::blocksFreedPerFrame * limits.mmapThreshold) << frame;
  }
  // mallopt takes an int.
  const HeapTuning::Limits huge = HeapTuning::limitsFor(std::size_t{1} << 40);
  EXPECT_LE(huge.trimThreshold, std::size_t{INT_MAX});
  EXPECT_LE(huge.mmapThreshold, huge.trimThreshold);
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
