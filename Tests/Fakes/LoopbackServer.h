#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http.hpp>

#include <cstdint>
#include <functional>
#include <string_view>

#include "Tests/Fakes/RecordedRequest.h"
#include "Tests/Fakes/ScriptedReply.h"

namespace pelk::fakes {

// What the fakes on 127.0.0.1 (the service, the channel server) share: their sockets live on the
// runtime's I/O executor, and tests reach them from any thread.

// Opens `acceptor` on 127.0.0.1:`port` (0 picks a free port) and returns the port it got. Throws
// boost::system::system_error when the port is taken.
std::uint16_t listenOnLoopback(boost::asio::ip::tcp::acceptor& acceptor, std::uint16_t port);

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
