#pragma once

#include <stdexcept>
#include <string>

#include "Platform/Core/URLResponse.h"

namespace pelk::helpers {

// An HTTP exchange that ended with an unwanted status. what() is errorDescription().
class HTTPError : public std::runtime_error {
 public:
  HTTPError(std::string data, core::URLResponse response);

  // "Status Code: 404", and " Body: " with the body when the body is valid UTF-8 (an empty body
  // is, so it ends in " Body: ").
  std::string errorDescription() const { return what(); }

  // The response body's bytes.
  const std::string data;
  const core::URLResponse response;
};

}  // namespace pelk::helpers
