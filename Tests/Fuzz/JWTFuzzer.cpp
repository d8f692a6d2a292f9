// Arbitrary text through the token reader and Base64URL. Besides memory and undefined-behaviour
// faults, it stops when:
// - decoding throws instead of giving nothing;
// - Base64URL does not read back what it wrote, or writes anything outside its alphabet;
// - a token that JWT::decode reads gives no payload, or another one, from JWT::decodePayload (the
//   reverse may differ: decodePayload looks at the payload alone).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "Sources/Helpers/Base64URL.h"
#include "Sources/Helpers/JWT.h"

namespace {

using pelk::helpers::Base64URL;
using pelk::helpers::JWT;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "JWTFuzzer: %s\n", what);
  std::abort();
}

bool isAlphabet(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const std::string encoded = Base64URL::encode(text);
    for (char c : encoded) {
      if (!isAlphabet(c)) fail("Base64URL wrote a character outside its alphabet");
    }
    if (Base64URL::decode(encoded) != std::optional<std::string>(std::string(text))) {
      fail("Base64URL did not read back what it wrote");
    }
    (void)Base64URL::decode(text);

    const auto token = JWT::decode(text);
    const auto payload = JWT::decodePayload(text);
    if (token && !payload) fail("decodePayload refused a token that decode read");
    if (token && token->payload != *payload) fail("decode and decodePayload read two payloads");
  } catch (...) {
    fail("decoding threw instead of giving nothing");
  }
  return 0;
}
