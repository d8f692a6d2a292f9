// Arbitrary text through the library's JSON reader, the one that reads realtime payloads. Besides
// memory and undefined-behaviour faults, it stops when:
// - text the reader accepts does not survive writing and reading again unchanged;
// - two equal values hash differently;
// - the reader fails with anything but core::DecodingError, or the writer refuses a value the
//   reader made.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>

#include "Platform/Core/DecodingError.h"
#include "Sources/Helpers/AnyJSON.h"
#include "Sources/Helpers/JSONDecoder.h"
#include "Sources/Helpers/JSONEncoder.h"

namespace {

using pelk::helpers::AnyJSON;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "JSONFuzzer: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto decoder = pelk::helpers::JSONDecoder::library();
  const auto encoder = pelk::helpers::JSONEncoder::library();
  AnyJSON value;
  try {
    value = decoder.decodeValue(text);
  } catch (const pelk::core::DecodingError&) {
    return 0;
  }
  std::string written;
  try {
    written = encoder.encode(value);
  } catch (...) {
    fail("the writer refused a value the reader made");
  }
  AnyJSON again;
  try {
    again = decoder.decodeValue(written);
  } catch (...) {
    fail("the reader refused what the writer wrote");
  }
  if (!(again == value)) fail("a value changed on its way through the writer and the reader");
  if (std::hash<AnyJSON>{}(again) != std::hash<AnyJSON>{}(value)) fail("two equal values hash differently");
  if (encoder.encode(again) != written) fail("writing the same value twice gave two texts");
  return 0;
}
