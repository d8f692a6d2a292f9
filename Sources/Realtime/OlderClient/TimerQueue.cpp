#include "Sources/Realtime/OlderClient/TimerQueue.h"

#include <cmath>
#include <string>
#include <utility>

#include "Platform/Core/MainExecutor.h"
#include "Platform/Core/Task.h"
#include "Sources/Helpers/SharedClock.h"
#include "Sources/IssueReporting/ReportIssue.h"

namespace pelk::realtime::older {

namespace {

// Holds the item, not its owner: cancelling the item ends this sleep and lets the item go.
core::awaitable<void> runAfter(std::int64_t milliseconds, std::shared_ptr<WorkItem> item) {
  if (milliseconds > 0) {
    auto clock = helpers::_clock();
    auto sleeping = clock->sleep(static_cast<double>(milliseconds) / 1000.0);
    co_await std::move(sleeping);
  }
  item->perform();
}

}  // namespace

TimerQueue::TimerQueue(core::asio::any_io_executor executor) : executor_(std::move(executor)) {}

const std::shared_ptr<TimerQueue>& TimerQueue::main() {
  // Leaked on purpose: work may still be queued on it while the process exits.
  static const auto* const shared =
      new std::shared_ptr<TimerQueue>(std::make_shared<TimerQueue>(core::asio::any_io_executor(core::mainExecutor())));
  return *shared;
}

std::optional<std::int64_t> TimerQueue::delayMilliseconds(double interval) noexcept {
  const double milliseconds = std::round(interval * 1000.0);
  // 2^63 is exactly representable; every double below it converts without overflow.
  if (!std::isfinite(milliseconds) || milliseconds >= 9223372036854775808.0 || milliseconds < -9223372036854775808.0) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(milliseconds);
}

void TimerQueue::queue(double interval, std::shared_ptr<WorkItem> item) const {
  const auto milliseconds = delayMilliseconds(interval);
  if (!milliseconds) {
    issue_reporting::reportIssue("TimerQueue: an interval of " + std::to_string(interval) +
                                 " s has no whole count of milliseconds; the work is not queued");
    return;
  }
  auto wait = core::spawnDetached(executor_, [milliseconds = *milliseconds, item] { return runAfter(milliseconds, item); });
  item->holdWait(std::move(wait));
}

}  // namespace pelk::realtime::older
