/*
 * Runs the loopback server as coroutines on the I/O executor: an accept loop spawns one serve
 * coroutine per connection, which parses each request, records it, asks the handler for a reply
 * and writes it or stalls. Every coroutine holds State by shared_ptr, so it outlives the server
 * object until the last connection ends. Its acceptor, socket set and stopped flag are touched
 * only on the I/O executor; requests, stall counters and waiters are guarded by the mutex. The
 * destructor posts the shutdown there and blocks until it has run.
 */
#include "Tests/Platform/Core/LoopbackHTTPServer.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>

#include <future>
#include <mutex>
#include <set>

#include "Platform/Core/GlobalExecutor.h"
#include "Platform/Core/TaskContinuation.h"
#include "Tests/Platform/Core/LoopbackListener.h"

namespace pelk::test {

namespace http = boost::beast::http;
using boost::asio::ip::tcp;

struct LoopbackHTTPServer::State {
  explicit State(Handler handler) : handler(std::move(handler)), acceptor(core::ioExecutor()) {}

  Handler handler;
  // Touched only on the I/O executor.
  tcp::acceptor acceptor;
  // Every open connection, so that the destructor can close them and end their pending reads.
  std::set<std::shared_ptr<tcp::socket>> sockets;
  bool stopped = false;

  // Shared with the test thread.
  mutable std::mutex mutex;
  std::vector<Request> requests;
  int stalls = 0;
  int abandonedStalls = 0;
  // A suspended caller of waitFor: counter points at stalls or abandonedStalls, count is the total
  // it waits for.
  struct Waiter {
    const int* counter;
    int count;
    core::TaskContinuation<void> continuation;
  };
  std::vector<Waiter> waiters;

  // Resumes continuations after unlocking, so a resumed caller can call back into State without
  // deadlock. A waiter for 2 stalls stays after the first bump makes 1 and is resumed when the
  // second makes 2.
  void bump(int& counter) {
    std::vector<core::TaskContinuation<void>> ready;
    {
      std::lock_guard lock(mutex);
      ++counter;
      std::erase_if(waiters, [&](Waiter& waiter) {
        if (*waiter.counter < waiter.count) return false;
        ready.push_back(std::move(waiter.continuation));
        return true;
      });
    }
    for (auto& continuation : ready) continuation.resume();
  }

  core::awaitable<void> waitFor(const int& counter, int count) {
    // The check and the registration share bump's lock, so an increment cannot slip between them
    // and leave the waiter hanging.
    co_await core::withContinuation<void>([&](core::TaskContinuation<void> continuation) {
      std::unique_lock lock(mutex);
      if (counter >= count) {
        lock.unlock();
        continuation.resume();
      } else {
        waiters.push_back({&counter, count, std::move(continuation)});
      }
    });
  }
};

namespace {

std::string serialise(const LoopbackHTTPServer::Reply& reply, std::size_t announcedLength) {
  // The caller appends the body. For stallInBody a 10-byte body is announced as 20, so the client
  // waits for 10 bytes that never come.
  std::string text = "HTTP/1.1 " + std::to_string(reply.status) + " " +
                     std::string(http::obsolete_reason(static_cast<http::status>(reply.status))) + "\r\n";
  for (const auto& [name, value] : reply.headers) text += name + ": " + value + "\r\n";
  text += "Content-Length: " + std::to_string(announcedLength) + "\r\n\r\n";
  return text;
}

core::awaitable<void> waitUntilClosed(tcp::socket& socket) {
  char sink[512];
  for (;;) {
    auto [error, size] = co_await socket.async_read_some(boost::asio::buffer(sink),
                                                         boost::asio::as_tuple(boost::asio::use_awaitable));
    // Any error ends the wait, including end of stream when the client closes and the abort when
    // the destructor closes the socket.
    if (error) co_return;
  }
}

core::awaitable<void> serve(std::shared_ptr<LoopbackHTTPServer::State> state, std::shared_ptr<tcp::socket> socket) {
  boost::beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(64 * 1024 * 1024);
    auto [readError, readSize] =
        co_await http::async_read(*socket, buffer, parser, boost::asio::as_tuple(boost::asio::use_awaitable));
    // Once stopped is set, no further request reaches the handler.
    if (readError || state->stopped) break;
    const auto& message = parser.get();

    LoopbackHTTPServer::Request request{std::string(message.method_string()), std::string(message.target()), {},
                                        message.body()};
    for (const auto& field : message) request.headers.add(std::string(field.name_string()), std::string(field.value()));
    {
      std::lock_guard lock(state->mutex);
      state->requests.push_back(request);
    }
    const LoopbackHTTPServer::Reply reply = state->handler(request);

    using Kind = LoopbackHTTPServer::Reply::Kind;
    if (reply.kind == Kind::complete) {
      const std::string text = serialise(reply, reply.body.size()) + reply.body;
      auto [writeError, written] = co_await boost::asio::async_write(
          *socket, boost::asio::buffer(text), boost::asio::as_tuple(boost::asio::use_awaitable));
      if (writeError) break;
      continue;
    }
    // noAnswer writes nothing and goes straight to the stall below.
    if (reply.kind == Kind::stallInBody) {
      const std::string text = serialise(reply, reply.body.size() * 2) + reply.body;
      auto [writeError, written] = co_await boost::asio::async_write(
          *socket, boost::asio::buffer(text), boost::asio::as_tuple(boost::asio::use_awaitable));
      if (writeError) break;
    }
    state->bump(state->stalls);
    co_await waitUntilClosed(*socket);
    // A close caused by the destructor is not counted as one the client abandoned.
    if (!state->stopped) state->bump(state->abandonedStalls);
    break;
  }
  boost::system::error_code ignored;
  socket->close(ignored);
  // Drops the set's reference; the parameter keeps the socket alive until this coroutine ends.
  state->sockets.erase(socket);
}

core::awaitable<void> acceptLoop(std::shared_ptr<LoopbackHTTPServer::State> state) {
  for (;;) {
    auto socket = std::make_shared<tcp::socket>(core::ioExecutor());
    auto [error] = co_await state->acceptor.async_accept(*socket, boost::asio::as_tuple(boost::asio::use_awaitable));
    // Closing the acceptor in the destructor makes the pending accept fail, which ends the loop.
    if (error || state->stopped) co_return;
    state->sockets.insert(socket);
    boost::asio::co_spawn(core::ioExecutor(), serve(state, socket), boost::asio::detached);
  }
}

}  // namespace

LoopbackHTTPServer::LoopbackHTTPServer(Handler handler) : state_(std::make_shared<State>(std::move(handler))) {
  port_ = listenOnLoopback(state_->acceptor, [state = state_] { return acceptLoop(state); });
}

LoopbackHTTPServer::~LoopbackHTTPServer() {
  std::promise<void> stopped;
  boost::asio::post(core::ioExecutor(), [state = state_, &stopped] {
    state->stopped = true;
    boost::system::error_code ignored;
    state->acceptor.close(ignored);
    for (const auto& socket : state->sockets) socket->close(ignored);
    stopped.set_value();
  });
  stopped.get_future().wait();
}

std::string LoopbackHTTPServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<LoopbackHTTPServer::Request> LoopbackHTTPServer::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

core::awaitable<void> LoopbackHTTPServer::waitForStalls(int count) { return state_->waitFor(state_->stalls, count); }

core::awaitable<void> LoopbackHTTPServer::waitForAbandonedStalls(int count) {
  return state_->waitFor(state_->abandonedStalls, count);
}

// Port 0 makes the system pick a free port; the acceptor closes on return, so the port is unused
// but could be taken again.
unsigned short unusedLoopbackPort() {
  boost::asio::io_context context;
  tcp::acceptor acceptor(context, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

}  // namespace pelk::test
