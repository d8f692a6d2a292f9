/*
 * Checks that Base64URL encodes bytes with the URL alphabet and no padding, and decodes them back.
 * The tests then build tokens from three encoded pieces joined by dots and check that JWT::decode
 * returns header, payload and signature only when all three read. JWT::decodePayload is checked to
 * need only a sound payload piece.
 */
#include <gtest/gtest.h>

#include <string>

#include "Sources/Helpers/Base64URL.h"
#include "Sources/Helpers/JWT.h"

namespace pelk::helpers {
namespace {

// "a" (0x61) splits into the 6-bit groups 24 and 16, which are "Y" and "Q", with no "=" after;
// bytes giving 62 and 63 become "-" and "_".
TEST(Base64URL, EncodesWithTheURLAlphabetAndNoPadding) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"a", "YQ"},
      {"ab", "YWI"},
      {"abc", "YWJj"},
      {"abcd", "YWJjZA"},
      {std::string("\xfb\xff\xbf", 3), "-_-_"},
      {std::string("\0\0\0", 3), "AAAA"},
  };
  for (const auto& [bytes, text] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(Base64URL::encode(bytes), text);
    EXPECT_EQ(Base64URL::decode(text), bytes);
  }
}

// Padding is computed from the whole length, skipped characters included: "YW\nJj" is five
// characters and would need three "=", so it is refused, while "YW\n\n\n\nJj" is eight and reads
// as "abc".
TEST(Base64URL, DecodingPadsSkipsUnknownCharactersAndRefusesTheRest) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"YWI=", "ab"},                  // padding already there
      {"YQ==", "a"},
      {"+/+/", std::string("\xfb\xff\xbf", 3)},  // the standard alphabet reads the same
      {"YW\nJj", std::nullopt},        // five characters: three "=" would be needed
      {"YW\nJ", std::nullopt},         // skipped characters count for the padding: none is added
      {"YW\n\n\n\nJj", "abc"},
      {"Y", std::nullopt},             // a lone character is no byte
      {"YWJjZ", std::nullopt},
      {"YQ=a", std::nullopt},          // data after padding
      {"YWJj=", std::nullopt},         // padding after a full group
      {"YQ===", std::nullopt},
  };
  for (const auto& [text, bytes] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(Base64URL::decode(text), bytes);
  }
}

// Encodes JSON text as one token piece.
std::string segment(std::string_view json) { return Base64URL::encode(json); }

const std::string header = segment(R"({"alg":"HS256","typ":"JWT"})");
const std::string payload = segment(R"({"sub":"u1","exp":1714566645,"role":"authenticated"})");
// The signature piece holds raw bytes, not JSON.
const std::string signature = Base64URL::encode("sig\x01");

TEST(JWT, DecodesAWellFormedToken) {
  const auto decoded = JWT::decode(header + "." + payload + "." + signature);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->header, nlohmann::json({{"alg", "HS256"}, {"typ", "JWT"}}));
  EXPECT_EQ(decoded->payload["sub"], "u1");
  EXPECT_EQ(decoded->payload["exp"], 1714566645);
  EXPECT_EQ(decoded->signature, "sig\x01");
  EXPECT_EQ(decoded->raw.header, header);
  EXPECT_EQ(decoded->raw.payload, payload);
  // decodePayload gives the same payload as a full decode.
  EXPECT_EQ(JWT::decodePayload(header + "." + payload + "." + signature), decoded->payload);
  // Empty pieces are dropped before counting.
  EXPECT_EQ(JWT::decode("." + header + ".." + payload + "." + signature + "."), decoded);
}

TEST(JWT, MalformedTokensGiveNothing) {
  // Builds 600 nested objects around a 0, deeper than the decoder accepts.
  std::string deep;
  for (int i = 0; i < 600; ++i) deep += R"({"a":)";
  deep += "0";
  for (int i = 0; i < 600; ++i) deep += "}";
  struct Case {
    std::string name;
    std::string token;
    bool payloadStillReads;
  };
  // decodePayload still reads when only the header or signature piece is bad, but not when the
  // piece count is wrong or the signature is empty.
  const std::vector<Case> cases = {
      {"two segments", header + "." + payload, false},
      {"four segments", header + "." + payload + "." + signature + "." + signature, false},
      {"empty signature", header + "." + payload + ".", false},
      {"array payload", header + "." + segment("[1]") + "." + signature, false},
      {"payload not JSON", header + "." + segment("{\"a\":") + "." + signature, false},
      {"payload not Base64URL", header + ".Y." + signature, false},
      {"payload too deep", header + "." + segment(deep) + "." + signature, false},
      // Whatever follows a NUL byte must not be read past: it is trailing data like any other.
      {"payload with data after a NUL", header + "." + segment(std::string("{\"sub\":\"u1\"}\0{}", 15)) + "." + signature,
       false},
      {"header not an object", segment("\"x\"") + "." + payload + "." + signature, true},
      {"header not Base64URL", "Y." + payload + "." + signature, true},
      {"signature not Base64URL", header + "." + payload + ".Y", true},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(JWT::decode(c.token), std::nullopt);
    EXPECT_EQ(JWT::decodePayload(c.token).has_value(), c.payloadStillReads);
  }
}

}  // namespace
}  // namespace pelk::helpers
