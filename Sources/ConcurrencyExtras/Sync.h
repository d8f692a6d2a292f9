#pragma once

#include <functional>
#include <mutex>
#include <type_traits>

namespace pelk::concurrency_extras {

// Runs `work` while holding `lock` (a std::recursive_mutex or any other lockable) and returns its
// result; the lock is released also when `work` throws.
template <class Lockable, class Work>
auto sync(Lockable& lock, Work&& work) -> std::invoke_result_t<Work&> {
  std::lock_guard guard(lock);
  return std::invoke(work);
}

}  // namespace pelk::concurrency_extras
