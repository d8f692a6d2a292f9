#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <functional>

#include "Platform/Core/Asio.h"

namespace pelk::test {

// Opens `acceptor` (one made on the I/O executor) on 127.0.0.1 with an ephemeral port, starts
// `acceptLoop()` on the I/O executor to serve it, and returns the port. The loop keeps alive
// whatever owns the acceptor. Blocks until the port is known: never call it on the I/O executor.
unsigned short listenOnLoopback(boost::asio::ip::tcp::acceptor& acceptor,
                                std::function<core::awaitable<void>()> acceptLoop);

}  // namespace pelk::test
