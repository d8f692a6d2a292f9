#pragma once

#include <boost/system/error_code.hpp>

#include <stdexcept>
#include <string>

namespace pelk::realtime {

// The connection could not be opened or broke. what() is the message, one space and the
// underlying error's description.
class WebSocketError : public std::runtime_error {
 public:
  WebSocketError(std::string message, boost::system::error_code error)
      : std::runtime_error(message + " " + error.message()), message_(std::move(message)), error_(error) {}

  static WebSocketError connection(std::string message, boost::system::error_code error) {
    return WebSocketError(std::move(message), error);
  }

  const std::string& message() const noexcept { return message_; }
  const boost::system::error_code& error() const noexcept { return error_; }

 private:
  std::string message_;
  boost::system::error_code error_;
};

}  // namespace pelk::realtime
