#pragma once

#include <glib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <thread>
#include <utility>

#include "Tests/Support/MainLoopWait.h"

namespace pelk::test {

// A blocking call (a secret store's store or lookup) on a thread of its own, while this thread
// runs the main loop: what the call waits for (a system prompter of the test's, a fake service)
// answers from that loop.
//
// Thread-safety: made, asked and destroyed on the main loop's thread.
template <class T>
class BlockingCall {
 public:
  explicit BlockingCall(std::function<T()> call)
      : thread_([this, call = std::move(call)] {
          result_.emplace(call());
          done_ = true;
          g_main_context_wakeup(g_main_context_default());
        }) {}
  ~BlockingCall() { thread_.join(); }
  BlockingCall(const BlockingCall&) = delete;
  BlockingCall& operator=(const BlockingCall&) = delete;

  // Runs the main loop until the call has returned. A call still waiting after the guard (a hang,
  // not a timing check) waits for an answer no one gives: the process stops, since the call
  // still uses the test's objects.
  const T& result() {
    if (!iterateMainUntil([this] { return done_.load(); }, std::chrono::seconds(20))) {
      std::fprintf(stderr, "the blocking call still waits for an answer\n");
      std::abort();
    }
    return *result_;
  }

 private:
  std::atomic<bool> done_{false};
  std::optional<T> result_;
  std::thread thread_;
};

}  // namespace pelk::test
