#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/Core/GlobalExecutor.h"

#include "Tests/Fakes/RecordedRequest.h"
#include "Tests/Fakes/ScriptedReply.h"

namespace pelk::fakes {

// What the fakes on 127.0.0.1 (the service, the channel server) share: their sockets live on the
// runtime's I/O executor, and tests reach them from any thread.

// Opens `acceptor` on 127.0.0.1:`port` (0 picks a free port) and returns the port it got. Throws
// boost::system::system_error when the port is taken.
std::uint16_t listenOnLoopback(boost::asio::ip::tcp::acceptor& acceptor, std::uint16_t port);

// Accepts connections on `state->acceptor` until it is closed. Each is kept, weakly, in
// `state->*connections` (so that a stop can close it) and served by `serve(state, socket)`, a
// coroutine started on the I/O executor. Holds `state` for as long as it runs; runs on the I/O
// thread, as everything touching the acceptor and the list does.
template <class State, class Serve>
boost::asio::awaitable<void> acceptConnections(
    std::shared_ptr<State> state, std::vector<std::weak_ptr<boost::asio::ip::tcp::socket>> State::*connections,
    Serve serve) {
  namespace asio = boost::asio;
  while (true) {
    asio::ip::tcp::socket socket(core::ioExecutor());
    boost::system::error_code error;
    co_await state->acceptor->async_accept(socket, asio::redirect_error(asio::use_awaitable, error));
    if (error == asio::error::operation_aborted || !state->acceptor->is_open()) co_return;
    if (error) continue;  // e.g. the client reset the connection before it was accepted
    auto shared = std::make_shared<asio::ip::tcp::socket>(std::move(socket));
    auto& open = (*state).*connections;
    std::erase_if(open, [](const auto& connection) { return connection.expired(); });
    open.push_back(shared);
    asio::co_spawn(core::ioExecutor(), serve(state, shared), asio::detached);
  }
}

// True on the thread that runs the I/O executor.
bool onIOThread();

// Runs `job` on the I/O executor and returns once it has run (at once when already there).
void runOnIOThreadAndWait(const std::function<void()>& job);

// A received request as tests read it back.
RecordedRequest recordRequest(const boost::beast::http::request<boost::beast::http::string_body>& request);

// The reply to send for a scripted one, with `server` as its "Server" field.
boost::beast::http::response<boost::beast::http::string_body> scriptedResponse(const ScriptedReply& reply,
                                                                               unsigned version, bool keepAlive,
                                                                               std::string_view server);

}  // namespace pelk::fakes
