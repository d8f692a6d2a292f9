/*
 * Starts the fake channel server as a child process on port 0 and learns its port from the first
 * line the server prints. It then talks to the server over HTTP/1.1 on loopback. The constructor
 * reads that line before anything can use port_. Each call to control opens a fresh connection and
 * throws on any status but 200.
 */
#include "bench/ChannelServerProgram.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <csignal>
#include <cstdio>
#include <stdexcept>
#include "Tests/Support/BuildTreePath.h"

namespace pelk::bench {

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = boost::asio::ip::tcp;

ChannelServerProgram::ChannelServerProgram() : program_({pelk::test::buildTreePath(PELK_FAKE_CHANNEL_SERVER_PATH).string(), "--port", "0"}) {
  const auto line = program_.readLine();
  unsigned port = 0;
  if (!line || std::sscanf(line->c_str(), "listening on 127.0.0.1:%u", &port) != 1 || port == 0 || port > 65535) {
    throw std::runtime_error("pelk-fake-channel-server did not say where it listens");
  }
  port_ = static_cast<std::uint16_t>(port);
}

ChannelServerProgram::~ChannelServerProgram() { program_.stop(SIGTERM); }

void ChannelServerProgram::control(const std::string& target, const nlohmann::json& body) const {
  boost::asio::io_context io;
  tcp::socket socket(io);
  tcp::resolver resolver(io);
  boost::asio::connect(socket, resolver.resolve("127.0.0.1", std::to_string(port_)));
  // The 11 is HTTP/1.1; prepare_payload below sets Content-Length from the dumped JSON.
  http::request<http::string_body> request(http::verb::post, target, 11);
  request.set(http::field::host, "127.0.0.1");
  request.set(http::field::content_type, "application/json");
  request.body() = body.dump();
  request.prepare_payload();
  http::write(socket, request);
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  http::read(socket, buffer, response);
  if (response.result() != http::status::ok) {
    throw std::runtime_error(target + " answered " + std::to_string(response.result_int()) + ": " + response.body());
  }
}

}  // namespace pelk::bench
