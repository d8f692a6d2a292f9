#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace pelk::test {

// Stops the process when the scope it guards has not ended within the guard: a frozen main loop
// (a hang, not a timing check) would otherwise hold the test until ctest's time-out, while the
// frozen code still uses the test's objects. Says `what` on standard error first.
//
// Thread-safety: made and destroyed on one thread; its watch runs on a thread of its own.
class HangGuard {
 public:
  explicit HangGuard(std::string what, std::chrono::seconds guard = std::chrono::seconds(120));
  ~HangGuard();
  HangGuard(const HangGuard&) = delete;
  HangGuard& operator=(const HangGuard&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace pelk::test
