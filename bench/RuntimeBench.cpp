// Costs of the runtime's two hot hand-offs against the bare mechanisms they are built on.
#include <benchmark/benchmark.h>
#include <glib.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "Platform/Core/AsyncStream.h"
#include "Platform/Core/ContinuousClock.h"
#include "Platform/Core/GlobalExecutor.h"
#include "Platform/Core/MainExecutor.h"
#include "Platform/Core/Task.h"

using namespace pelk::core;

namespace {

constexpr int jobsPerBatch = 1000;

// The benchmark thread owns GLib's default context, as the GTK thread does; a second thread
// submits a batch of jobs to it, and the batch ends when the last job has run. Holding the
// context matters: g_main_context_invoke runs the function in the caller when nobody owns it.
template <class Submit>
void runBatch(Submit submit) {
  int ran = 0;
  g_main_context_acquire(g_main_context_default());
  std::thread producer([&] {
    for (int i = 0; i < jobsPerBatch; ++i) submit(&ran);
  });
  while (ran < jobsPerBatch) g_main_context_iteration(g_main_context_default(), TRUE);
  producer.join();
  g_main_context_release(g_main_context_default());
}

void MainExecutorHop(benchmark::State& state) {
  for (auto _ : state) runBatch([](int* ran) { MainExecutor::enqueue([ran] { ++*ran; }); });
  state.SetItemsProcessed(state.iterations() * jobsPerBatch);
}

// The hop as tasks make it: a task on the global pool runs a step on the main actor and comes
// back, once per job (two executor hand-offs and a child task each time).
void TaskHopToMain(benchmark::State& state) {
  for (auto _ : state) {
    int ran = 0;
    bool done = false;
    g_main_context_acquire(g_main_context_default());
    spawn(globalExecutor(), [&]() -> awaitable<void> {
      auto step = [&]() -> awaitable<void> {
        ++ran;
        co_return;
      };
      for (int i = 0; i < jobsPerBatch; ++i) co_await runOn(mainExecutor(), step);
      MainExecutor::enqueue([&] { done = true; });
    });
    while (!done) g_main_context_iteration(g_main_context_default(), TRUE);
    g_main_context_release(g_main_context_default());
    benchmark::DoNotOptimize(ran);
  }
  state.SetItemsProcessed(state.iterations() * jobsPerBatch);
}

// The same round trip by hand: a plain thread has GLib run a function on the main context and
// blocks until it has run.
void BareRoundTripToMain(benchmark::State& state) {
  for (auto _ : state) {
    struct Shared {
      std::mutex mutex;
      std::condition_variable ran;
      int count = 0;
    } shared;
    bool done = false;
    g_main_context_acquire(g_main_context_default());
    std::thread worker([&] {
      for (int i = 0; i < jobsPerBatch; ++i) {
        g_main_context_invoke(
            g_main_context_default(),
            [](gpointer data) -> gboolean {
              auto* s = static_cast<Shared*>(data);
              std::lock_guard lock(s->mutex);
              ++s->count;
              s->ran.notify_one();
              return G_SOURCE_REMOVE;
            },
            &shared);
        std::unique_lock lock(shared.mutex);
        shared.ran.wait(lock, [&] { return shared.count == i + 1; });
      }
      MainExecutor::enqueue([&] { done = true; });
    });
    while (!done) g_main_context_iteration(g_main_context_default(), TRUE);
    worker.join();
    g_main_context_release(g_main_context_default());
  }
  state.SetItemsProcessed(state.iterations() * jobsPerBatch);
}

void BareMainContextInvoke(benchmark::State& state) {
  for (auto _ : state) {
    runBatch([](int* ran) {
      g_main_context_invoke(
          g_main_context_default(),
          [](gpointer data) -> gboolean {
            ++*static_cast<int*>(data);
            return G_SOURCE_REMOVE;
          },
          ran);
    });
  }
  state.SetItemsProcessed(state.iterations() * jobsPerBatch);
}

// A task on the global pool awaits each element that a plain thread yields into the stream.
void AsyncStreamHandOff(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  for (auto _ : state) {
    auto [stream, continuation] = AsyncStream<int>::makeStream();
    auto consumer = spawn(globalExecutor(), [stream = stream]() -> awaitable<long> {
      long sum = 0;
      auto it = stream.makeAsyncIterator();
      while (auto value = co_await it.next()) sum += *value;
      co_return sum;
    });
    std::thread producer([&, continuation = continuation] {
      for (int i = 0; i < count; ++i) continuation.yield(i);
      continuation.finish();
    });
    producer.join();
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    spawn(globalExecutor(), [&, consumer]() -> awaitable<void> {
      benchmark::DoNotOptimize(co_await consumer.value());
      std::lock_guard lock(mutex);
      finished = true;
      done.notify_one();
    });
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return finished; });
  }
  state.SetItemsProcessed(state.iterations() * count);
}

// The same hand-off through a mutex, a deque and a condition variable.
void MutexDequeHandOff(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  for (auto _ : state) {
    std::mutex mutex;
    std::condition_variable available;
    std::deque<int> queue;
    bool finished = false;
    long sum = 0;
    std::thread consumer([&] {
      for (;;) {
        std::unique_lock lock(mutex);
        available.wait(lock, [&] { return !queue.empty() || finished; });
        if (queue.empty()) return;
        sum += queue.front();
        queue.pop_front();
      }
    });
    std::thread producer([&] {
      for (int i = 0; i < count; ++i) {
        {
          std::lock_guard lock(mutex);
          queue.push_back(i);
        }
        available.notify_one();
      }
      std::lock_guard lock(mutex);
      finished = true;
      available.notify_one();
    });
    producer.join();
    consumer.join();
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * count);
}

// A pool task sleeping again and again on the real clock: a deadline already passed costs no
// hand-off at all; a due-at-once one is one trip through the I/O thread and back to the pool.
void ClockSleepRoundTrip(benchmark::State& state) {
  const auto duration = Duration(state.range(0));
  constexpr int sleepsPerBatch = 1000;
  const auto clock = std::make_shared<ContinuousClock>();
  for (auto _ : state) {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    spawn(globalExecutor(), [&, clock]() -> awaitable<void> {
      for (int i = 0; i < sleepsPerBatch; ++i) co_await clock->sleep(duration);
      std::lock_guard lock(mutex);
      finished = true;
      done.notify_one();
    });
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return finished; });
  }
  state.SetItemsProcessed(state.iterations() * sleepsPerBatch);
}

}  // namespace

BENCHMARK(MainExecutorHop)->UseRealTime();
BENCHMARK(TaskHopToMain)->UseRealTime();
BENCHMARK(BareRoundTripToMain)->UseRealTime();
BENCHMARK(BareMainContextInvoke)->UseRealTime();
BENCHMARK(AsyncStreamHandOff)->Arg(10000)->UseRealTime();
BENCHMARK(MutexDequeHandOff)->Arg(10000)->UseRealTime();
BENCHMARK(ClockSleepRoundTrip)->Arg(0)->Arg(1000)->UseRealTime();
