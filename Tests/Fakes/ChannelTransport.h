#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <memory>
#include <string_view>

#include "Platform/Core/Asio.h"

namespace pelk::fakes::detail {

// The websocket side of one connection of the fake channel server, over TCP in the clear or over
// TLS: the session speaks the protocol the same way over either, so only this object knows which.
// Every operation throws boost::system::system_error when the connection fails.
//
// Thread-safety: none; used on the I/O thread (core::ioExecutor()) only, one read and one write
// (or close) at a time.
class ChannelTransport {
 public:
  using Upgrade = boost::beast::http::request<boost::beast::http::string_body>;

  virtual ~ChannelTransport() = default;

  // Answers the upgrade request already read. `upgrade` must outlive the call.
  virtual core::awaitable<void> accept(const Upgrade& upgrade) = 0;
  // Reads one whole message into `buffer`; true when it was a text frame.
  virtual core::awaitable<bool> read(boost::beast::flat_buffer& buffer) = 0;
  // `data` and `reason` must outlive the calls.
  virtual core::awaitable<void> write(std::string_view data, bool text) = 0;
  virtual core::awaitable<void> close(const boost::beast::websocket::close_reason& reason) = 0;
  // The close frame the client sent, once read() has ended because of it.
  virtual boost::beast::websocket::close_reason closeReason() const = 0;
  // The TCP layer underneath, for a reset or a stop without a close frame.
  virtual boost::asio::ip::tcp::socket& socket() = 0;
};

std::unique_ptr<ChannelTransport> makeChannelTransport(boost::asio::ip::tcp::socket socket);
std::unique_ptr<ChannelTransport> makeChannelTransport(boost::asio::ssl::stream<boost::asio::ip::tcp::socket> stream);

}  // namespace pelk::fakes::detail
