/*
 * Checks a string type that keeps raw octets by writing each octet as its own character in UTF-8.
 * It gives back the octets, that storage, or a UTF-8 reading of the octets with ill-formed runs
 * replaced. A table covers the three views, and a second test reads long values through
 * withOctets.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Sources/HTTPTypes/ISOLatin1String.h"

using pelk::http_types::ISOLatin1String;

namespace {

struct OctetCase {
  const char* label;
  std::string octets;
  std::string storage;
  std::string text;
};

}  // namespace

TEST(ISOLatin1String, OctetTable) {
  const std::string replacement = "\xEF\xBF\xBD";
  // Octets up to 0x7F stay one storage byte and each higher octet takes two, so the four octets of
  // "caf\xE9" make five; the last three rows fix how many replacements each ill-formed run gives.
  const std::vector<OctetCase> cases = {
      {"plain", "abc", "abc", "abc"},
      {"empty", "", "", ""},
      {"UTF-8 text is re-read octet by octet", "caf\xC3\xA9", "caf\xC3\x83\xC2\xA9", "caf\xC3\xA9"},
      {"Latin-1 octet", "caf\xE9", "caf\xC3\xA9", "caf" + replacement},
      {"three-byte character", "\xE2\x82\xAC", "\xC3\xA2\xC2\x82\xC2\xAC", "\xE2\x82\xAC"},
      {"truncated four-byte sequence is one replacement", "a\xF0\x9F\x98", "a\xC3\xB0\xC2\x9F\xC2\x98",
       "a" + replacement},
      {"lead byte whose second byte is out of range", "\xE0\x80", "\xC3\xA0\xC2\x80", replacement + replacement},
      {"surrogate code point", "\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xC2\x80", replacement + replacement + replacement},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const ISOLatin1String value(c.octets);
    EXPECT_EQ(value.storage(), c.storage);
    EXPECT_EQ(value.octets(), c.octets);
    EXPECT_EQ(value.string(), c.text);
    const std::vector<std::uint8_t> bytes(c.octets.begin(), c.octets.end());
    // Building from a byte span must give an equal value with an equal hash.
    const ISOLatin1String fromBytes{std::span<const std::uint8_t>(bytes)};
    EXPECT_EQ(fromBytes, value);
    EXPECT_EQ(std::hash<ISOLatin1String>{}(fromBytes), std::hash<ISOLatin1String>{}(value));
  }
}

TEST(ISOLatin1String, OctetAccessRestoresLongValuesAndPassesErrorsOn) {
  // Beyond the stack buffer the octets come from the heap; they must be the same octets.
  std::string octets;
  // i % 0x80 keeps every octet between 0x80 and 0xFF, so each takes two storage bytes, 600 in all.
  for (int i = 0; i < 300; ++i) octets += static_cast<char>(0x80 + i % 0x80);
  const ISOLatin1String value(octets);
  const std::size_t seen = value.withOctets([&](std::span<const std::uint8_t> bytes) {
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), octets);
    return bytes.size();
  });
  EXPECT_EQ(seen, 300u);

  EXPECT_EQ(ISOLatin1String("").withOctets([](std::span<const std::uint8_t> bytes) { return bytes.size(); }), 0u);
  // An exception thrown by the callback reaches the caller unchanged.
  EXPECT_THROW(ISOLatin1String("caf\xE9").withOctets(
                   [](std::span<const std::uint8_t>) -> int { throw std::runtime_error("passed on"); }),
               std::runtime_error);
}
