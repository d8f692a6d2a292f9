/*
 * Builds HTTPError's what() text from the status code, adding the body only when it is valid
 * UTF-8, so binary replies never enter the message.
 */
#include "Platform/Core/UTF8.h"
#include "Sources/Helpers/HTTPError.h"

#include <utility>

namespace pelk::helpers {

namespace {

std::string describe(const std::string& data, const core::URLResponse& response) {
  std::string text = "Status Code: " + std::to_string(response.statusCode);
  if (core::isValidUTF8(data)) text += " Body: " + data;
  return text;
}

}  // namespace

HTTPError::HTTPError(std::string data, core::URLResponse response)
    : std::runtime_error(describe(data, response)), data(std::move(data)), response(std::move(response)) {}

}  // namespace pelk::helpers
