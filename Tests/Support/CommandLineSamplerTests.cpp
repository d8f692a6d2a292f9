#include "Tests/Support/CommandLineSampler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

namespace pelk::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The threads of this process, as the kernel counts them.
int threadCount() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return -1;
}

// Waits until `done` holds; false after the guard (a hang, not a timing check).
bool waitFor(const std::function<bool()>& done) {
  const auto guard = std::chrono::steady_clock::now() + 30s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > guard) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// A sampler that cannot list the processes, from the start or once it has swept, says so and ends
// its thread: it neither spins on the failing listing nor leaves a caller waiting for a sweep.
TEST(CommandLineSamplerTest, AProcessListThatCannotBeReadStopsTheSamplerWithTheReason) {
  char pattern[] = "/tmp/pelk-sampler-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path work = pattern;
  struct Case {
    const char* name;
    bool sweepsFirst;
  };
  for (const Case& c : {Case{"missing from the start", false}, Case{"gone after the first sweeps", true}}) {
    SCOPED_TRACE(c.name);
    const fs::path proc = work / "proc";
    if (c.sweepsFirst) fs::create_directory(proc);
    const int threadsBefore = threadCount();
    CommandLineSampler sampler("needle", std::nullopt, proc);
    if (c.sweepsFirst) {
      ASSERT_TRUE(waitFor([&] { return sampler.sweeps() > 1; }));
      EXPECT_EQ(sampler.failure(), std::nullopt);
      fs::remove(proc);
    }
    ASSERT_TRUE(waitFor([&] { return sampler.failure().has_value(); })) << "no failure reported";
    EXPECT_EQ(*sampler.failure(), "cannot list the processes in " + proc.string() + ": No such file or directory");
    EXPECT_TRUE(waitFor([&] { return threadCount() == threadsBefore; })) << "the sampler's thread goes on";
    sampler.stop();
    EXPECT_TRUE(sampler.failure().has_value());
  }
  fs::remove_all(work);
}

}  // namespace
}  // namespace pelk::test
