// Arbitrary text through the one URL reader of the program and its query splitting. Besides
// memory and undefined-behaviour faults, it stops on a broken promise of URL.h:
// - a parsed URL keeps its text as given, and no text holding a NUL is a URL;
// - percent-decoding undoes percent-encoding for any bytes, and the encoding uses only
//   unreserved characters and "%XX";
// - a query item made of encoded parts splits back into exactly those parts.
// Input: one byte that places a cut, then text; the cut splits the text into a name and a value.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Core/URL.h"

namespace {

using pelk::core::URL;

void fail(const char* what) {
  std::fprintf(stderr, "URLFuzzer: %s\n", what);
  std::abort();
}

bool isEncodedByte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~' || c == '%';
}

void checkParsed(std::string_view text, const std::optional<URL>& url) {
  if (!url) return;
  if (url->string() != text) fail("a parsed URL changed its text");
  if (text.find('\0') != std::string_view::npos) fail("a text holding a NUL was read as a URL");
  (void)url->queryItems();
  (void)url->origin();
}

void checkEncoding(std::string_view text) {
  const std::string encoded = pelk::core::percentEncode(text);
  for (char c : encoded) {
    if (!isEncodedByte(c)) fail("percentEncode left a reserved byte");
  }
  if (pelk::core::percentDecode(encoded) != std::optional<std::string>(text)) fail("percentDecode did not undo percentEncode");
}

void checkQueryItem(std::string_view name, std::string_view value) {
  const std::string item = pelk::core::percentEncode(name) + "=" + pelk::core::percentEncode(value);
  const auto items = URL::splitQuery(item + "&&" + item);
  const URL::QueryItem expected{std::string(name), std::string(value)};
  if (items.size() != 2 || items[0] != expected || items[1] != expected) fail("an encoded query item did not split back");
  if (!name.empty()) {
    const auto bare = URL::splitQuery(pelk::core::percentEncode(name));
    if (bare.size() != 1 || bare[0] != URL::QueryItem{std::string(name), std::nullopt}) {
      fail("an item without '=' did not split into a name without value");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  checkParsed(text, URL::parse(text));
  checkParsed(text, URL::parseEncoded(text));
  (void)URL::splitQuery(text);
  (void)pelk::core::percentDecode(text);
  checkEncoding(text);
  const std::size_t cut = text.empty() ? 0 : data[0] % (text.size() + 1);
  checkQueryItem(text.substr(0, cut), text.substr(cut));
  return 0;
}
