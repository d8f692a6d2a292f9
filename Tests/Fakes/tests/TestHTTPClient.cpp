/*
 * Sends one HTTP/1.1 request per call over a fresh loopback connection and reads back one complete
 * response, flattened into a TestReply whose header lookup ignores case.
 */
#include "Tests/Fakes/tests/TestHTTPClient.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http.hpp>

#include <sys/socket.h>
#include <sys/time.h>

namespace pelk::fakes::probe {

namespace asio = boost::asio;
namespace http = boost::beast::http;

// Case-insensitive, and the first match wins when a header repeats.
std::optional<std::string> TestReply::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (boost::beast::iequals(key, name)) return value;
  }
  return std::nullopt;
}

TestReply httpRequest(std::uint16_t port, const std::string& method, const std::string& target,
                      const std::vector<std::pair<std::string, std::string>>& headers, const std::string& body,
                      bool giveLength) {
  asio::io_context context;
  asio::ip::tcp::socket socket(context);
  socket.connect({asio::ip::make_address_v4("127.0.0.1"), port});
  // A 60-second receive timeout, so a service that never answers makes the read fail instead of
  // blocking for good.
  timeval timeout{60, 0};
  setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

  http::request<http::string_body> request(http::string_to_verb(method), target, 11);
  // A method Beast does not know is sent as given.
  if (request.method() == http::verb::unknown) request.method_string(method);
  request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  // insert rather than set, so repeated header names are all sent.
  for (const auto& [name, value] : headers) request.insert(name, value);
  request.body() = body;
  // Set by hand: Beast leaves it out of a PATCH without a body.
  if (giveLength && (!body.empty() || method == "POST" || method == "PATCH" || method == "PUT")) {
    request.content_length(body.size());
  }
  http::write(socket, request);

  boost::beast::flat_buffer buffer;
  http::response<http::string_body> response;
  // Blocks until a complete response is read, and throws on a closed connection or an error.
  http::read(socket, buffer, response);
  TestReply reply{response.result_int(), {}, response.body()};
  for (const auto& field : response) reply.headers.emplace_back(field.name_string(), field.value());
  return reply;
}

}  // namespace pelk::fakes::probe
