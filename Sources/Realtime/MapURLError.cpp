/*
 * Turns a socket, TLS or websocket error into the close frame that a broken connection reports.
 * The error groups are tested in order: 1002 is used for protocol faults and 1006 for everything
 * else.
 */
#include "Sources/Realtime/MapURLError.h"

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/websocket/error.hpp>

namespace pelk::realtime {

std::optional<CloseFrame> mapURLError(const boost::system::error_code& error) {
  namespace asio_error = boost::asio::error;
  namespace beast = boost::beast;
  if (error == asio_error::not_connected) return std::nullopt;
  // Any error in the websocket category counts as a protocol fault, not only "closed", and it
  // keeps the library's own message.
  if (error == boost::system::errc::protocol_error ||
      error.category() == beast::websocket::make_error_code(beast::websocket::error::closed).category()) {
    return CloseFrame{1002, error.message()};
  }
  if (error == asio_error::timed_out || error == beast::error::timeout) return CloseFrame{1006, "Connection timed out"};
  if (error == asio_error::connection_reset || error == asio_error::eof || error == asio_error::broken_pipe ||
      error == asio_error::connection_aborted || error == boost::asio::ssl::error::stream_truncated) {
    return CloseFrame{1006, "Network connection lost"};
  }
  if (error == asio_error::network_unreachable || error == asio_error::host_unreachable ||
      error == asio_error::host_not_found) {
    return CloseFrame{1006, "No internet connection"};
  }
  // An error that matches no group keeps code 1006 with the error's own message.
  return CloseFrame{1006, error.message()};
}

}  // namespace pelk::realtime
