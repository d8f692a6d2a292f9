#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "Platform/Core/Asio.h"
#include "Sources/Realtime/OlderClient/WorkItem.h"

namespace pelk::realtime::older {

// Runs work items on one executor after a delay: the main executor for the shared instance,
// which reply time-outs and the default timers use. Every delay sleeps on the shared clock
// (helpers::_clock()), so a test clock drives it.
//
// Thread-safety: every member may be called from any thread. The items run on the executor,
// never inline from queue().
class TimerQueue {
 public:
  explicit TimerQueue(core::asio::any_io_executor executor);

  // The shared queue on the main executor, made on first use and never destroyed.
  static const std::shared_ptr<TimerQueue>& main();

  // Runs `item` on the executor `interval` seconds from now, the interval taken to whole
  // milliseconds (delayMilliseconds). An interval with no such count (not finite, or beyond a
  // signed 64-bit count) is a programming error: it is reported as an issue and the item is
  // never run.
  void queue(double interval, std::shared_ptr<WorkItem> item) const;

  // interval × 1000 to the nearest integer, halves away from zero (0.0005 s is 1 ms, 0.0004 s is
  // 0 ms); none when there is no such 64-bit count.
  static std::optional<std::int64_t> delayMilliseconds(double interval) noexcept;

  const core::asio::any_io_executor& executor() const noexcept { return executor_; }

 private:
  core::asio::any_io_executor executor_;
};

}  // namespace pelk::realtime::older
