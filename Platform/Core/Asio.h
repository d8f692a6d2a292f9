#pragma once

// The one async engine of the program. Everything that suspends is a Boost.Asio awaitable
// running as a Task (Task.h) on one of the executors in Executors.h.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace pelk::core {
namespace asio = boost::asio;
using asio::awaitable;
}  // namespace pelk::core
