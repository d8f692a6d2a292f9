/*
 * A blocking websocket client that drives the fake channel server from a test. The constructor
 * connects and upgrades; send and sendText write text frames; next reads one frame under a time
 * guard and decodes text frames. upgradeStatus reports the status a one-off upgrade attempt gets.
 * The wire format is taken once from the target's vsn item and used both to encode and to decode.
 */
#include "Tests/Fakes/tests/TestChannelClient.h"

#include <boost/asio/connect.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket.hpp>

#include "Tests/Fakes/ChannelCodec.h"
#include "Tests/Fakes/QueryItems.h"

namespace pelk::fakes::probe {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

tcp::endpoint loopback(std::uint16_t port) { return {asio::ip::make_address_v4("127.0.0.1"), port}; }

}  // namespace

TestChannelClient::TestChannelClient(std::uint16_t port, const std::string& target,
                                     const std::vector<std::pair<std::string, std::string>>& headers)
    : format_(wireFormatForVersion(QueryItems(target).value("vsn")).value_or(ChannelWireFormat::object)), stream_(io_) {
  stream_.next_layer().connect(loopback(port));
  // The decorator adds the caller's headers to the upgrade request; set replaces any field of the
  // same name.
  stream_.set_option(websocket::stream_base::decorator([headers](websocket::request_type& request) {
    for (const auto& [name, value] : headers) request.set(name, value);
  }));
  stream_.handshake("127.0.0.1:" + std::to_string(port), target);
}

void TestChannelClient::send(const ChannelMessage& message) { sendText(encode(message, format_)); }

void TestChannelClient::sendText(const std::string& text) {
  stream_.text(true);
  stream_.write(asio::buffer(text));
}

void TestChannelClient::close(std::uint16_t code, const std::string& reason) {
  websocket::close_reason frame;
  frame.code = code;
  frame.reason = reason;
  stream_.close(frame);
}

std::optional<TestChannelClient::Frame> TestChannelClient::next(std::chrono::milliseconds guard) {
  bool done = false;
  // The handler only runs inside io_.run_for below, so done and error_ are set on this thread.
  stream_.async_read(buffer_, [&](beast::error_code error, std::size_t) {
    error_ = error;
    done = true;
  });
  // restart is needed because an earlier run left the context stopped.
  io_.restart();
  io_.run_for(guard);
  if (!done) {
    // The read cannot be abandoned and resumed: the stream is finished either way.
    error_ = asio::error::timed_out;
    // Closing the socket makes the pending read complete with an error; run drains it so the
    // handler never touches done after this returns.
    beast::get_lowest_layer(stream_).close();
    io_.restart();
    io_.run();
    // Set again because the drained handler wrote its abort error over the value set above.
    error_ = asio::error::timed_out;
    return std::nullopt;
  }
  if (error_) return std::nullopt;
  Frame frame{beast::buffers_to_string(buffer_.data()), stream_.got_text(), std::nullopt};
  // Emptied so the next read starts with no leftover bytes.
  buffer_.consume(buffer_.size());
  if (frame.isText) frame.message = decode(frame.text, format_);
  return frame;
}

std::optional<ChannelMessage> TestChannelClient::nextMessage(std::chrono::milliseconds guard) {
  auto frame = next(guard);
  if (!frame) return std::nullopt;
  return frame->message;
}

unsigned upgradeStatus(std::uint16_t port, const std::string& target) {
  asio::io_context io;
  websocket::stream<tcp::socket> stream(io);
  stream.next_layer().connect(loopback(port));
  websocket::response_type response;
  beast::error_code error;
  stream.handshake(response, "127.0.0.1:" + std::to_string(port), target, error);
  // Failure is reported through error, not thrown, so a refused upgrade still returns the status
  // the server sent.
  return response.result_int();
}

}  // namespace pelk::fakes::probe
