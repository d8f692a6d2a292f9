/*
 * Records a process's cumulative processor milliseconds at construction and on each query, trims
 * readings so the oldest kept one starts the last full period, and calls the process rested when
 * its use since then stays within 2% of the elapsed time.
 */
#include "bench/RestWatch.h"

#include "bench/ProcessTreeTimes.h"

namespace pelk::bench {

namespace {

constexpr double restingShare = 0.02;

}  // namespace

RestWatch::RestWatch(pid_t pid, std::chrono::duration<double> rest)
    : pid_(pid), rest_(std::chrono::duration_cast<Clock::duration>(rest)) {
  // This first reading gives the first period a start, so rested() can answer true once a whole
  // period has passed since construction.
  readings_.emplace_back(Clock::now(), processorMilliseconds(pid_));
}

bool RestWatch::rested() {
  const auto now = Clock::now();
  readings_.emplace_back(now, processorMilliseconds(pid_));
  // The latest reading at least a period old is where the period starts.
  while (readings_.size() > 1 && now - readings_[1].first >= rest_) readings_.pop_front();
  const auto& [since, used] = readings_.front();
  if (now - since < rest_) return false;
  // For example, 5000 ms since the period's start allows 100 ms of processor time.
  const double allowed = restingShare * std::chrono::duration<double, std::milli>(now - since).count();
  return readings_.back().second - used <= allowed;
}

}  // namespace pelk::bench
