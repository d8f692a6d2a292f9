// Arbitrary bytes through the readers of header fields: JSON-coded fields, field collections,
// requests and responses; a raw field list sorted into a request, a response or trailers; and
// field values kept as octets. The first byte picks the reader. Besides memory and
// undefined-behaviour faults, it stops when:
// - a reader fails with anything but its typed error;
// - a decoded value does not survive encoding and decoding again;
// - a value made legal is not legal, or its octets are not kept.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "Platform/Core/DecodingError.h"
#include "Sources/HTTPTypes/HTTPField.h"
#include "Sources/HTTPTypes/HTTPFields.h"
#include "Sources/HTTPTypes/HTTPParsedFields.h"
#include "Sources/HTTPTypes/HTTPRequest.h"
#include "Sources/HTTPTypes/HTTPResponse.h"
#include "Sources/HTTPTypes/ISOLatin1String.h"
#include "Sources/HTTPTypes/JSONText.h"

namespace {

using namespace pelk::http_types;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "HTTPFieldsFuzzer: %s\n", what);
  std::abort();
}

template <class T>
void decodeAndRoundTrip(std::string_view text) {
  T value = [&] {
    try {
      return decodeJSONText<T>(text);
    } catch (const pelk::core::DecodingError&) {
      throw;
    } catch (...) {
      fail("a JSON reader failed with an untyped error");
    }
  }();
  try {
    if (!(decodeJSONText<T>(encodeJSONText(value)) == value)) fail("a decoded value changed on a coding round trip");
  } catch (const pelk::core::DecodingError&) {
    fail("what the writer wrote was refused");
  }
}

// Lines of "name value" split at the first space (so pseudo names keep their colon), read as an
// HTTP/2 decoder would hand them over.
void parseFieldList(std::string_view text) {
  HTTPParsedFields parsed;
  try {
    while (!text.empty()) {
      const auto end = text.find('\n');
      const std::string_view line = text.substr(0, end);
      text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
      const auto space = line.find(' ');
      const auto name = HTTPField::Name::parsed(line.substr(0, space));
      if (!name) continue;
      parsed.add(HTTPField::withLenientValue(*name, space == std::string_view::npos ? "" : line.substr(space + 1)));
    }
    parsed.checkRepeatedFields();
  } catch (const HTTPParsingError&) {
    return;
  }
  for (int form = 0; form < 3; ++form) {
    try {
      if (form == 0) (void)parsed.makeRequest();
      if (form == 1) (void)parsed.makeResponse();
      if (form == 2) (void)parsed.makeTrailerFields();
    } catch (const HTTPParsingError&) {
    } catch (...) {
      fail("a field list failed with an untyped error");
    }
  }
}

void keepOctets(std::string_view octets) {
  const ISOLatin1String string(octets);
  if (string.octets() != octets) fail("ISOLatin1String lost octets");
  if (!(ISOLatin1String::fromStorage(string.storage()) == string)) fail("stored text did not restore the string");
  const HTTPField field(HTTPField::Name::accept(), octets);
  const bool valid = field.withUnsafeBytesOfValue([](auto bytes) { return HTTPField::isValidValue(bytes); });
  if (!valid) fail("a value made legal is not legal");
  if (HTTPField::isValidValue(octets)) {
    const std::string kept = field.withUnsafeBytesOfValue([](auto bytes) {
      return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    });
    if (kept != octets) fail("a legal value was changed");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  try {
    switch (data[0] % 6) {
      case 0: decodeAndRoundTrip<HTTPField>(text); break;
      case 1: decodeAndRoundTrip<HTTPFields>(text); break;
      case 2: decodeAndRoundTrip<HTTPRequest>(text); break;
      case 3: decodeAndRoundTrip<HTTPResponse>(text); break;
      case 4: parseFieldList(text); break;
      default: keepOctets(text); break;
    }
  } catch (const pelk::core::DecodingError&) {
  }
  return 0;
}
