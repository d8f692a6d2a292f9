#pragma once

#include <concepts>
#include <mutex>
#include <type_traits>

namespace pelk::clocks {

// Runs `operation` while holding `lock` (the clocks' plain or recursive lock) and returns its
// result. The operation may not throw: the clocks only read and write their fields under a lock.
template <class Lockable, class Operation>
  requires(std::same_as<Lockable, std::mutex> || std::same_as<Lockable, std::recursive_mutex>) &&
          std::is_nothrow_invocable_v<Operation&>
auto sync(Lockable& lock, Operation&& operation) noexcept -> std::invoke_result_t<Operation&> {
  std::lock_guard guard(lock);
  return operation();
}

}  // namespace pelk::clocks
