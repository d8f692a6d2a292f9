#include "Sources/Clocks/FirstToFinish.h"

#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>

#include <utility>

#include "Platform/Core/GlobalExecutor.h"
#include "Platform/Core/Task.h"

namespace pelk::clocks {

namespace {

namespace asio = boost::asio;

using Body = core::UniqueFunction<core::awaitable<void>()>;

// One member of the group: starts `body` as a child task and completes with what it threw. The
// group's cancellation of this member cancels the task (from whichever thread finished first,
// which Task::cancel allows). The handler is called at the task's end, on the task's thread; the
// group then hands its own completion to the awaiting coroutine's executor.
auto childOperation(Body body) {
  auto initiate = [](auto handler, Body body) {
    auto slot = asio::get_associated_cancellation_slot(handler);
    auto task = core::spawnChild(core::globalExecutor(), [body = std::move(body), handler = std::move(handler)]() mutable
                                                             -> core::awaitable<void> {
      std::exception_ptr error;
      try {
        co_await body();
      } catch (...) {
        error = std::current_exception();
      }
      std::move(handler)(error);
    });
    if (slot.is_connected()) slot.assign([task](asio::cancellation_type) { task.cancel(); });
  };
  return asio::async_initiate<const asio::deferred_t&, void(std::exception_ptr)>(initiate, asio::deferred,
                                                                                 std::move(body));
}

}  // namespace

core::awaitable<FirstToFinishResult> firstToFinish(Body a, Body b) {
  auto group = asio::experimental::make_parallel_group(childOperation(std::move(a)), childOperation(std::move(b)));
  return group.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
}

}  // namespace pelk::clocks
