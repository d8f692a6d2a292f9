#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "Platform/Core/TaskLocal.h"

namespace pelk::issue_reporting {

// Counts the reports made while it is installed as FailureObserver::current(): withExpectedIssue
// installs one, and a report made under it is an expected one. Shared by reference.
//
// Thread-safety: the count is read and changed only through withLock, under the observer's
// recursive lock, from any thread.
class FailureObserver {
 public:
  explicit FailureObserver(std::int64_t count = 0) : count_(count) {}
  FailureObserver(const FailureObserver&) = delete;
  FailureObserver& operator=(const FailureObserver&) = delete;

  // Runs `operation` on the count under the lock and returns what it returns.
  template <class Operation>
  decltype(auto) withLock(Operation&& operation) {
    std::lock_guard lock(mutex_);
    return std::invoke(std::forward<Operation>(operation), count_);
  }

  // The observer of the innermost binding around this task, or none (the start value).
  static std::shared_ptr<FailureObserver> current() { return local().get(); }
  static const core::TaskLocal<std::shared_ptr<FailureObserver>>& local();

 private:
  std::recursive_mutex mutex_;
  std::int64_t count_;
};

}  // namespace pelk::issue_reporting
