#include "Tests/Platform/Core/LoopbackListener.h"

#include <future>

#include "Platform/Core/GlobalExecutor.h"

namespace pelk::test {

using boost::asio::ip::tcp;

unsigned short listenOnLoopback(tcp::acceptor& acceptor, std::function<core::awaitable<void>()> acceptLoop) {
  std::promise<unsigned short> bound;
  // The acceptor is only touched on the I/O executor.
  boost::asio::post(core::ioExecutor(), [&acceptor, &bound, acceptLoop = std::move(acceptLoop)] {
    const tcp::endpoint endpoint(boost::asio::ip::make_address("127.0.0.1"), 0);
    acceptor.open(endpoint.protocol());
    acceptor.bind(endpoint);
    acceptor.listen();
    const unsigned short port = acceptor.local_endpoint().port();
    boost::asio::co_spawn(core::ioExecutor(), acceptLoop(), boost::asio::detached);
    bound.set_value(port);  // last: the caller's frame, which holds `bound`, may go once it is set
  });
  return bound.get_future().get();
}

}  // namespace pelk::test
