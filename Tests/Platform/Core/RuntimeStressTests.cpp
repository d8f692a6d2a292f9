#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <optional>
#include <thread>
#include <vector>

#include "Platform/Core/AsyncStream.h"
#include "Platform/Core/Cancellation.h"
#include "Platform/Core/Clock.h"
#include "Platform/Core/GlobalExecutor.h"
#include "Platform/Core/MainExecutor.h"
#include "Platform/Core/Task.h"
#include "Tests/Support/RunMain.h"

using namespace pelk::core;
using namespace std::chrono_literals;
using pelk::test::runMain;

// Many tasks at once doing everything the runtime offers, on the real clock and real threads:
// sleeps that are due at once or almost, hops between the main, global and blocking executors,
// push and pull streams, child tasks, and cancellation arriving in the middle of it all. The
// counts are fixed, so the run is short; the sanitizer builds run it too, where any frame touched
// after its hand-off, any handler outliving its registration or any unguarded state shows up.

namespace {

constexpr int workerCount = 48;
constexpr int roundsPerWorker = 24;
constexpr int stepKinds = 8;

bool isCancellationTarget(int worker) { return worker % 3 == 0; }

// One step of a worker; true when it completed as it would without cancellation.
awaitable<bool> step(int kind, int worker) {
  switch (kind) {
    case 0: {
      const bool slept = co_await sleepNoThrow(0ns);
      co_return slept;
    }
    case 1: {
      const auto duration = worker % 2 ? Duration(1us) : Duration(30us);
      const bool slept = co_await sleepNoThrow(duration);
      co_return slept;
    }
    case 2: {
      const auto main = asio::any_io_executor(mainExecutor());
      auto onMain = []() -> awaitable<bool> {
        co_await yield();
        co_return MainExecutor::isCurrent();
      };
      const bool wasMain = co_await runOn(main, onMain);
      co_return wasMain;
    }
    case 3: {
      const auto blocking = blockingExecutor();
      const auto caller = std::this_thread::get_id();
      auto onBlocking = [caller]() -> awaitable<bool> {
        co_return std::this_thread::get_id() != caller && !MainExecutor::isCurrent();
      };
      const bool elsewhere = co_await runOn(blocking, onBlocking);
      co_return elsewhere;
    }
    case 4: {
      const auto global = asio::any_io_executor(globalExecutor());
      auto onGlobal = [worker]() -> awaitable<int> {
        const bool slept = co_await sleepNoThrow(Duration(worker % 5));
        co_return slept ? worker : -1;
      };
      const int echoed = co_await runOn(global, onGlobal);
      co_return echoed == worker;
    }
    case 5: {
      // A producer on the pool pushes into a small buffer that drops the oldest; what arrives
      // arrives in order and ends with the finish.
      auto [stream, continuation] = AsyncStream<int>::makeStream(BufferingPolicy::bufferingNewest(4));
      auto producer = spawn(globalExecutor(), [continuation = continuation]() -> awaitable<void> {
        for (int i = 0; i < 12; ++i) {
          continuation.yield(i);
          if (i % 4 == 0) co_await yield();
        }
        continuation.finish();
      });
      auto it = stream.makeAsyncIterator();
      int last = -1;
      bool ordered = true;
      while (auto element = co_await it.next()) {
        ordered = ordered && *element > last;
        last = *element;
      }
      co_await producer.value();
      co_return ordered && last == 11;
    }
    case 6: {
      int next = 0;
      auto stream = AsyncStream<int>::unfolding([&next]() -> awaitable<std::optional<int>> {
        co_await yield();
        if (next == 5) co_return std::nullopt;
        co_return next++;
      });
      auto it = stream.makeAsyncIterator();
      int count = 0;
      while (auto element = co_await it.next()) ++count;
      co_return count == 5;
    }
    case 7: {
      auto children = std::vector<Task<bool>>();
      for (int c = 0; c < 3; ++c) {
        children.push_back(spawnChild(globalExecutor(), [c]() -> awaitable<bool> {
          const bool slept = co_await sleepNoThrow(Duration(c * 1000));
          co_return slept;
        }));
      }
      bool all = true;
      for (auto& child : children) {
        const bool ok = co_await child.value();
        all = all && ok;
      }
      co_return all;
    }
  }
  co_return false;
}

// Runs its rounds; a cancellation target then waits for its cancellation, in a sleep or in a
// stream that never yields, and ends with CancellationError.
awaitable<int> work(int worker) {
  int completed = 0;
  for (int round = 0; round < roundsPerWorker; ++round) {
    const bool ok = co_await step((worker + round * 5) % stepKinds, worker);
    if (ok) ++completed;
  }
  if (isCancellationTarget(worker)) {
    if (worker % 2 == 0) {
      co_await sleep(24h);
    } else {
      auto [stream, continuation] = AsyncStream<int>::makeStream();
      auto it = stream.makeAsyncIterator();
      const auto element = co_await it.next();
      if (!element) checkCancellation();
    }
  }
  co_return completed;
}

}  // namespace

TEST(RuntimeStress, ManyTasksSleepHopStreamAndGetCancelled) {
  struct Outcome {
    int finishedIntact = 0;  // untargeted workers whose every step completed
    int cancelled = 0;       // targets that ended with CancellationError
    int other = 0;           // anything else: an error or a wrong count
  };
  const auto outcome = runMain([]() -> awaitable<Outcome> {
    std::vector<Task<int>> workers;
    for (int w = 0; w < workerCount; ++w) {
      const auto executor = w % 2 ? asio::any_io_executor(globalExecutor()) : asio::any_io_executor(mainExecutor());
      workers.push_back(spawn(executor, [w]() { return work(w); }));
    }
    // Cancel the targets at staggered moments: some before they start, some mid-step, some
    // while they wait at the end.
    for (int w = 0; w < workerCount; ++w) {
      if (!isCancellationTarget(w)) continue;
      for (int k = 0; k < w % 7; ++k) co_await yield();
      workers[w].cancel();
    }
    Outcome result;
    for (int w = 0; w < workerCount; ++w) {
      try {
        const int completed = co_await workers[w].value();
        if (!isCancellationTarget(w) && completed == roundsPerWorker) {
          ++result.finishedIntact;
        } else {
          ADD_FAILURE() << "worker " << w << " completed " << completed << " steps";
          ++result.other;
        }
      } catch (const CancellationError&) {
        if (isCancellationTarget(w)) {
          ++result.cancelled;
        } else {
          ++result.other;
        }
      } catch (...) {
        ++result.other;
      }
    }
    co_return result;
  });
  const int targets = (workerCount + 2) / 3;
  EXPECT_EQ(outcome.finishedIntact, workerCount - targets);
  EXPECT_EQ(outcome.cancelled, targets);
  EXPECT_EQ(outcome.other, 0);
}
