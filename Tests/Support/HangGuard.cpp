/*
 * Runs a watchdog thread that prints a message and aborts the process when its owner outlives the
 * timeout.
 */
#include "Tests/Support/HangGuard.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace pelk::test {

HangGuard::HangGuard(std::string what, std::chrono::seconds guard)
    : thread_([this, what = std::move(what), guard] {
        std::unique_lock lock(mutex_);
        // The predicate also covers spurious wakeups and a notify sent before the wait began.
        if (!ended_.wait_for(lock, guard, [this] { return done_; })) {
          std::fprintf(stderr, "%s\n", what.c_str());
          std::abort();
        }
      }) {}

HangGuard::~HangGuard() {
  {
    std::lock_guard lock(mutex_);
    done_ = true;
  }
  ended_.notify_one();
  thread_.join();
}

}  // namespace pelk::test
