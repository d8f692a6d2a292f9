#pragma once

#include "Platform/Core/Asio.h"
#include "Platform/Core/UniqueFunction.h"

namespace pelk::core {

// The main actor: an Asio executor whose jobs run, in the order they were submitted, on the
// thread that iterates GLib's default main context (the GTK thread in the application, the test
// thread in tests). Submitting never runs a job inline, even from the main thread. GLib needs no
// display, so this works headless.
//
// A job that throws never stops the executor: the exception is logged as a fault
// ("com.pelk.desktop", "MainExecutor") and the jobs after it run as usual.
//
// Thread-safety: every member may be called from any thread.
class MainExecutor {
 public:
  // Queues a job behind all jobs queued before it and wakes the main context.
  static void enqueue(Job job);

  // True on the thread that currently owns GLib's default main context.
  static bool isCurrent() noexcept;

  asio::execution_context& query(asio::execution::context_t) const noexcept;
  static constexpr asio::execution::blocking_t query(asio::execution::blocking_t) noexcept {
    return asio::execution::blocking.never;
  }
  MainExecutor require(asio::execution::blocking_t::never_t) const noexcept { return *this; }

  template <class F>
  void execute(F&& f) const {
    enqueue(Job(std::forward<F>(f)));
  }

  friend bool operator==(const MainExecutor&, const MainExecutor&) noexcept { return true; }
  friend bool operator!=(const MainExecutor&, const MainExecutor&) noexcept { return false; }
};

inline MainExecutor mainExecutor() noexcept { return {}; }

// Debug builds stop when main-actor state is touched off the main thread.
#ifdef PELK_DEBUG_CHECKS
#define PELK_ASSERT_MAIN() \
  do { \
    if (!::pelk::core::MainExecutor::isCurrent()) ::pelk::core::detail::mainActorViolation(__FILE__, __LINE__); \
  } while (0)
#else
#define PELK_ASSERT_MAIN() \
  do { \
  } while (0)
#endif

namespace detail {
[[noreturn]] void mainActorViolation(const char* file, int line);
}

}  // namespace pelk::core
