#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "Platform/Core/Asio.h"
#include "Platform/Core/Cancellation.h"
#include "Platform/Core/Duration.h"
#include "Sources/Clocks/DurationProtocol.h"
#include "Sources/Clocks/OffsetInstant.h"
#include "Sources/Clocks/Sync.h"
#include "Sources/ConcurrencyExtras/MegaYield.h"

namespace pelk::clocks {

// A clock whose sleeps end at once: a sleep sets `now` to its deadline (also to one in the past:
// this clock's time may go back) and then lets other ready work run, so code that waits on time
// runs through without waiting. The tolerance is ignored.
//
// Thread-safety: any number of tasks may sleep at once; each moves `now` to its own deadline
// under the clock's lock, and the last to take the lock wins. The clock must outlive the start
// of every sleep (the yield pass that follows no longer touches it).
template <DurationProtocol D = core::Duration>
class ImmediateClock {
 public:
  using Duration = D;
  using Instant = OffsetInstant<D, ImmediateClock>;

  explicit ImmediateClock(Instant now) : now_(now) {}
  ImmediateClock()
    requires std::same_as<D, core::Duration>
      : ImmediateClock(Instant{}) {}

  static std::shared_ptr<ImmediateClock> immediate()
    requires std::same_as<D, core::Duration>
  {
    return std::make_shared<ImmediateClock>();
  }

  Instant now() const {
    return sync(lock_, [this]() noexcept { return now_; });
  }

  D minimumResolution() const { return minimumResolution_; }

  core::awaitable<void> sleepUntil(Instant deadline, std::optional<D> /*tolerance*/ = std::nullopt) {
    core::checkCancellation();
    sync(lock_, [&]() noexcept { now_ = deadline; });
    co_await concurrency_extras::megaYield();
  }

 private:
  Instant now_;
  const D minimumResolution_ = D::zero();
  mutable std::mutex lock_;
};

}  // namespace pelk::clocks
