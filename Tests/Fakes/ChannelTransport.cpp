/*
 * Adapts a Beast websocket stream over either a plain TCP socket or a TLS stream to the
 * ChannelTransport interface. The two factory functions choose the layer, and one class template
 * handles both. Each operation awaits the matching Beast asynchronous call, so a failure comes out
 * of the await as boost::system::system_error.
 */
#include "Tests/Fakes/ChannelTransport.h"

#include <boost/asio/buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace pelk::fakes::detail {

namespace {

namespace asio = core::asio;
using tcp = asio::ip::tcp;

template <class NextLayer>
class WebSocketTransport final : public ChannelTransport {
 public:
  explicit WebSocketTransport(NextLayer next) : stream_(std::move(next)) {}

  core::awaitable<void> accept(const Upgrade& upgrade) override {
    co_await stream_.async_accept(upgrade, asio::use_awaitable);
  }

  core::awaitable<bool> read(boost::beast::flat_buffer& buffer) override {
    co_await stream_.async_read(buffer, asio::use_awaitable);
    // The frame type of the message just read comes from got_text().
    co_return stream_.got_text();
  }

  core::awaitable<void> write(std::string_view data, bool text) override {
    // Setting text() right before each write chooses that message's opcode, so text and binary
    // writes may alternate on one stream.
    stream_.text(text);
    co_await stream_.async_write(asio::buffer(data.data(), data.size()), asio::use_awaitable);
  }

  core::awaitable<void> close(const boost::beast::websocket::close_reason& reason) override {
    co_await stream_.async_close(reason, asio::use_awaitable);
  }

  boost::beast::websocket::close_reason closeReason() const override { return stream_.reason(); }

  // get_lowest_layer reaches the TCP socket underneath the TLS layer as well, which drop and stop
  // use to close without a close frame.
  tcp::socket& socket() override { return boost::beast::get_lowest_layer(stream_); }

 private:
  boost::beast::websocket::stream<NextLayer> stream_;
};

}  // namespace

std::unique_ptr<ChannelTransport> makeChannelTransport(tcp::socket socket) {
  return std::make_unique<WebSocketTransport<tcp::socket>>(std::move(socket));
}

std::unique_ptr<ChannelTransport> makeChannelTransport(asio::ssl::stream<tcp::socket> stream) {
  return std::make_unique<WebSocketTransport<asio::ssl::stream<tcp::socket>>>(std::move(stream));
}

}  // namespace pelk::fakes::detail
