#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Tests/Fakes/ChannelCodec.h"
#include "Tests/Fakes/ChannelMessage.h"

namespace pelk::fakes::probe {

inline constexpr const char* defaultChannelTarget = "/realtime/v1/websocket?apikey=anon-key&vsn=1.0.0";
inline constexpr const char* arrayChannelTarget = "/realtime/v1/websocket?apikey=anon-key&vsn=2.0.0";

// A plain blocking websocket client of the fake channel server, on its own io_context and the
// test's thread. Every wait is bounded by a real-time guard so a broken fake fails the test rather
// than hanging it.
//
// Thread-safety: none; one test thread uses it.
class TestChannelClient {
 public:
  struct Frame {
    std::string text;
    bool isText = true;
    std::optional<ChannelMessage> message;  // when the text decodes in the connection's form
  };

  // Connects and completes the upgrade; throws boost::system::system_error when either fails.
  // The target's "vsn" picks the wire form both ways, as it does for the server.
  explicit TestChannelClient(std::uint16_t port, const std::string& target = defaultChannelTarget,
                             const std::vector<std::pair<std::string, std::string>>& headers = {});

  void send(const ChannelMessage& message);
  void sendText(const std::string& text);
  // Starts the close handshake and reads until the server's answer.
  void close(std::uint16_t code, const std::string& reason);
  ChannelWireFormat format() const { return format_; }
  // The next frame from the server; absent when the connection ended (see error()) or the guard ran out.
  std::optional<Frame> next(std::chrono::milliseconds guard = std::chrono::seconds(10));
  // The next frame, which must be a decodable message; absent otherwise.
  std::optional<ChannelMessage> nextMessage(std::chrono::milliseconds guard = std::chrono::seconds(10));

  boost::system::error_code error() const { return error_; }
  boost::beast::websocket::close_reason closeReason() const { return stream_.reason(); }

 private:
  ChannelWireFormat format_;
  boost::asio::io_context io_;
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket> stream_;
  boost::beast::flat_buffer buffer_;
  boost::system::error_code error_;
};

// The HTTP status the server answers an upgrade at `target` with: 101 when it accepts.
unsigned upgradeStatus(std::uint16_t port, const std::string& target = defaultChannelTarget);

}  // namespace pelk::fakes::probe
