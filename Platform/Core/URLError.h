#pragma once

#include <stdexcept>
#include <string>

namespace pelk::core {

// A transport failure of URLSession: no HTTP reply was received (an HTTP error status is a reply,
// not a URLError). `what()` is the transport's own description, for logs and error texts.
class URLError : public std::runtime_error {
 public:
  enum class Code {
    timedOut,
    cannotConnectToHost,
    cannotFindHost,
    networkConnectionLost,
    secureConnectionFailed,
    cancelled,
    badURL,
    other,
  };

  URLError(Code code, const std::string& description) : std::runtime_error(description), code_(code) {}

  Code code() const noexcept { return code_; }
  std::string localizedDescription() const { return what(); }

 private:
  Code code_;
};

}  // namespace pelk::core
