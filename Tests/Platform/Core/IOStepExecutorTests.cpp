#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "Platform/Core/GlobalExecutor.h"
#include "Platform/Core/IOStepExecutor.h"

using namespace pelk::core;

namespace {

std::thread::id ioThreadID() {
  std::promise<std::thread::id> id;
  asio::post(ioExecutor(), [&id] { id.set_value(std::this_thread::get_id()); });
  return id.get_future().get();
}

// What a serialising test installs, reduced to a list the test runs by hand.
struct HeldJobs {
  std::mutex mutex;
  std::vector<Job> jobs;
};

HeldJobs& heldJobs() {
  static auto* held = new HeldJobs();
  return *held;
}

void holdJob(Job&& job) {
  auto& held = heldJobs();
  std::lock_guard lock(held.mutex);
  held.jobs.push_back(std::move(job));
}

}  // namespace

// A step queued from the I/O thread itself runs after the step that queued it, on that thread.
TEST(IOStepExecutor, RunsStepsOnTheIOThreadAndNeverInline) {
  const std::thread::id io = ioThreadID();
  struct Seen {
    bool outerReturned = false;
    bool innerSawOuterReturned = false;
    std::thread::id innerThread;
  };
  Seen seen;
  std::promise<void> done;
  IOStepExecutor::enqueue([&] {
    IOStepExecutor::enqueue([&] {
      seen.innerSawOuterReturned = seen.outerReturned;
      seen.innerThread = std::this_thread::get_id();
      done.set_value();
    });
    seen.outerReturned = true;
  });
  done.get_future().get();
  EXPECT_TRUE(seen.innerSawOuterReturned);
  EXPECT_EQ(seen.innerThread, io);
}

// Tests that serialise the global executor's jobs get these steps the same way.
TEST(IOStepExecutor, GoesThroughTheEnqueueHookWhileOneIsSet) {
  enqueueGlobalHook.store(&holdJob, std::memory_order_release);
  bool ran = false;
  ioStepExecutor().execute([&ran] { ran = true; });
  enqueueGlobalHook.store(nullptr, std::memory_order_release);

  std::vector<Job> jobs;
  {
    auto& held = heldJobs();
    std::lock_guard lock(held.mutex);
    jobs = std::exchange(held.jobs, {});
  }
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_FALSE(ran);
  jobs.front()();
  EXPECT_TRUE(ran);
}
