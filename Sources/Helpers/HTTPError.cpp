#include "Sources/Helpers/HTTPError.h"

#include <utility>

namespace pelk::helpers {

namespace {

bool isUTF8(std::string_view bytes) {
  const auto* at = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = at + bytes.size();
  while (at != end) {
    const unsigned char lead = *at;
    if (lead < 0x80) {
      ++at;
      continue;
    }
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (static_cast<std::size_t>(end - at) < length || at[1] < low || at[1] > high) return false;
    for (std::size_t i = 2; i < length; ++i) {
      if (at[i] < 0x80 || at[i] > 0xBF) return false;
    }
    at += length;
  }
  return true;
}

std::string describe(const std::string& data, const core::URLResponse& response) {
  std::string text = "Status Code: " + std::to_string(response.statusCode);
  if (isUTF8(data)) text += " Body: " + data;
  return text;
}

}  // namespace

HTTPError::HTTPError(std::string data, core::URLResponse response)
    : std::runtime_error(describe(data, response)), data(std::move(data)), response(std::move(response)) {}

}  // namespace pelk::helpers
