/*
 * Checks the AnyJSON value type. It decodes JSON text into its cases and refuses bad or too deep
 * text. Values compare and hash by case and content. It encodes compact text that reads back
 * equal, and converts records through nlohmann's typed coding. The decode and encode helpers wrap
 * the type's own decoder and encoder, which throw DecodingError and EncodingError.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <unordered_set>

#include "Platform/Core/DecodingError.h"
#include "Sources/Helpers/AnyJSON.h"
#include "Sources/Helpers/Date.h"
#include "Tests/Sources/Helpers/AnyJSONPrinting.h"

namespace pelk::helpers {
namespace {

using Case = AnyJSON::Case;

AnyJSON decode(std::string_view text) { return AnyJSON::decoder().decodeValue(text); }
std::string encode(const AnyJSON& value) { return AnyJSON::encoder().encode(value); }

struct DecodeCase {
  std::string text;
  Case kind;
  AnyJSON value;
};

// A number stays an integer only when written without fraction or exponent and within int64 range;
// one past either end becomes a double, and "-0" is the integer 0.
TEST(AnyJSONDecoding, NumbersStayIntegersOnlyWhenWrittenAsIntegersThatFit) {
  // A repeated object key keeps its last value, as the final row expects.
  const std::vector<DecodeCase> cases = {
      {"1", Case::integer, AnyJSON(1)},
      {"-0", Case::integer, AnyJSON(0)},
      {"1.5", Case::double_, AnyJSON(1.5)},
      {"1.0", Case::double_, AnyJSON(1.0)},
      {"1e2", Case::double_, AnyJSON(100.0)},
      {"9223372036854775807", Case::integer, AnyJSON(std::numeric_limits<std::int64_t>::max())},
      {"-9223372036854775808", Case::integer, AnyJSON(std::numeric_limits<std::int64_t>::min())},
      {"9223372036854775808", Case::double_, AnyJSON(9223372036854775808.0)},
      {"-9223372036854775809", Case::double_, AnyJSON(-9223372036854775809.0)},
      {"18446744073709551616", Case::double_, AnyJSON(18446744073709551616.0)},
      {"true", Case::bool_, AnyJSON(true)},
      {"false", Case::bool_, AnyJSON(false)},
      {R"("1")", Case::string, AnyJSON("1")},
      {R"("a\u00e9\n\"")", Case::string, AnyJSON("a\xc3\xa9\n\"")},
      {"null", Case::null, AnyJSON()},
      {"[]", Case::array, AnyJSON(JSONArray{})},
      {"{}", Case::object, AnyJSON(JSONObject{})},
      {R"( [1, "x", null, {"k": [true]}] )", Case::array,
       AnyJSON(JSONArray{1, "x", nullptr, JSONObject{{"k", JSONArray{true}}}})},
      {R"({"a": 1, "a": 2})", Case::object, AnyJSON(JSONObject{{"a", 2}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const AnyJSON decoded = decode(c.text);
    EXPECT_EQ(decoded.kind(), c.kind);
    EXPECT_EQ(decoded, c.value);
  }
}

// Accessors give a value only for their own case: 1 gives no doubleValue and 1.0 no intValue.
TEST(AnyJSONDecoding, AccessorsYieldOnlyTheirOwnCase) {
  const AnyJSON integer = decode("1");
  const AnyJSON floating = decode("1.0");
  EXPECT_EQ(integer.intValue(), 1);
  EXPECT_EQ(integer.doubleValue(), std::nullopt);
  EXPECT_EQ(floating.doubleValue(), 1.0);
  EXPECT_EQ(floating.intValue(), std::nullopt);
  EXPECT_EQ(decode("true").intValue(), std::nullopt);
  EXPECT_EQ(decode(R"("x")").boolValue(), std::nullopt);
  EXPECT_TRUE(decode("null").isNil());
  EXPECT_FALSE(decode("0").isNil());
  EXPECT_EQ(decode(R"({"a":[1]})").objectValue(), (JSONObject{{"a", JSONArray{1}}}));
  EXPECT_EQ(decode("[1]").objectValue(), std::nullopt);
}

TEST(AnyJSONDecoding, RefusesTextThatIsNotJSON) {
  // Strings built with a length keep their NUL byte; a plain literal would end the text at it.
  const std::vector<std::string> texts = {"",       "{",         "[1,]",  "nul",         "1 2",
                                          "1e400",  "-1e400",    "\"\xff\"", "{\"a\" 1}", "'a'",
                                          "[1]]",   "\"\\ud800\"",
                                          // A NUL byte is no JSON whitespace: what follows a value
                                          // is still trailing data.
                                          std::string("{}\0x", 4), std::string("1 \0 2", 5),
                                          std::string("[1]\0", 4)};
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    try {
      decode(text);
      // Reaching this line means the text decoded; each refusal must be a DecodingError of kind
      // dataCorrupted.
      ADD_FAILURE() << "decoded";
    } catch (const core::DecodingError& error) {
      EXPECT_EQ(error.kind(), core::DecodingError::Kind::dataCorrupted);
    }
  }
}

// Wraps "0" in depth copies of open and close, so nested(2, "[", "]") gives "[[0]]".
std::string nested(std::size_t depth, std::string_view open, std::string_view close) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += open;
  text += "0";
  for (std::size_t i = 0; i < depth; ++i) text += close;
  return text;
}

// The limit counts arrays and objects alike: nested(256, "[{\"a\":", "}]") opens 512 containers,
// and one more array around it makes 513.
TEST(AnyJSONDecoding, RefusesNestingDeeperThan512Levels) {
  EXPECT_NO_THROW(decode(nested(512, "[", "]")));
  EXPECT_NO_THROW(decode(nested(512, R"({"a":)", "}")));
  EXPECT_NO_THROW(decode(nested(256, R"([{"a":)", "}]")));
  EXPECT_THROW(decode(nested(513, "[", "]")), core::DecodingError);
  EXPECT_THROW(decode(nested(513, R"({"a":)", "}")), core::DecodingError);
  EXPECT_THROW(decode("[" + nested(256, R"([{"a":)", "}]") + "]"), core::DecodingError);
  // A tree that nlohmann parsed has no limit of its own; taking it as AnyJSON sets one.
  EXPECT_NO_THROW(nlohmann::json::parse(nested(512, "[", "]")).get<AnyJSON>());
  EXPECT_THROW(nlohmann::json::parse(nested(513, "[", "]")).get<AnyJSON>(), core::DecodingError);
  EXPECT_THROW(nlohmann::json::parse(nested(100'000, R"({"a":)", "}")).get<JSONObject>(), core::DecodingError);
  // Far deeper input is refused as early, without building (or later walking) the whole depth.
  EXPECT_THROW(decode(std::string(1'000'000, '[')), core::DecodingError);
}

// Equality needs the same case, so 1 and 1.0 differ, as do 0 and false; doubles compare as
// numbers, so 0.0 equals -0.0 and NaN equals nothing; arrays compare in order, objects by keys and
// each value's case.
TEST(AnyJSONEquality, CaseAndContentDecide) {
  EXPECT_NE(AnyJSON(1), AnyJSON(1.0));
  EXPECT_NE(AnyJSON(0), AnyJSON(false));
  EXPECT_NE(AnyJSON("1"), AnyJSON(1));
  EXPECT_NE(AnyJSON(), AnyJSON(JSONObject{}));
  EXPECT_EQ(AnyJSON(0.0), AnyJSON(-0.0));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_NE(AnyJSON(nan), AnyJSON(nan));
  EXPECT_NE(AnyJSON(JSONArray{1, 2}), AnyJSON(JSONArray{2, 1}));
  EXPECT_NE(AnyJSON(JSONObject{{"a", 1}}), AnyJSON(JSONObject{{"a", 1}, {"b", 2}}));
  EXPECT_NE(AnyJSON(JSONObject{{"a", 1}}), AnyJSON(JSONObject{{"a", 1.0}}));
}

// The two objects get their keys in opposite orders and opposite zero signs yet hash alike, so the
// hash follows equality, not insertion order.
TEST(AnyJSONHash, EqualValuesHashAlike) {
  JSONObject forwards;
  forwards["a"] = 1;
  forwards["b"] = JSONArray{"x", nullptr};
  forwards["c"] = JSONObject{{"d", 0.0}};
  JSONObject backwards;
  backwards["c"] = JSONObject{{"d", -0.0}};
  backwards["b"] = JSONArray{"x", nullptr};
  backwards["a"] = 1;
  const std::vector<std::pair<AnyJSON, AnyJSON>> equalPairs = {
      {AnyJSON(0.0), AnyJSON(-0.0)},
      {AnyJSON(forwards), AnyJSON(backwards)},
      {decode(R"({"x":[1,{"y":null}],"z":"w"})"), decode(R"({"z":"w","x":[1,{"y":null}]})")},
  };
  std::hash<AnyJSON> hash;
  for (const auto& [a, b] : equalPairs) {
    SCOPED_TRACE(a.description());
    EXPECT_EQ(a, b);
    EXPECT_EQ(hash(a), hash(b));
  }
}

TEST(AnyJSONHash, TellsApartValuesThatOnlyLookAlike) {
  // Not promised by hashing in general, but a hash that ignored the case or the nesting would
  // put all of these in one bucket.
  const std::vector<AnyJSON> values = {
      AnyJSON(),      AnyJSON(false),   AnyJSON(0),   AnyJSON(0.0),
      AnyJSON(""),    AnyJSON(JSONObject{}), AnyJSON(JSONArray{}), AnyJSON(1),
      AnyJSON(1.0),   AnyJSON(true),    AnyJSON("1"), AnyJSON(JSONArray{1}),
      AnyJSON(JSONArray{AnyJSON(JSONArray{1})}), AnyJSON(JSONObject{{"1", 1}}),
      AnyJSON(JSONObject{{"a", 1}, {"b", 2}}), AnyJSON(JSONObject{{"a", 2}, {"b", 1}}),
  };
  std::unordered_set<std::size_t> hashes;
  for (const auto& value : values) hashes.insert(std::hash<AnyJSON>{}(value));
  // Sixteen distinct values must give sixteen distinct hashes.
  EXPECT_EQ(hashes.size(), values.size());
}

TEST(AnyJSONEncoding, WritesCompactJSONThatReadsBackEqual) {
  const std::vector<std::pair<AnyJSON, std::string>> cases = {
      {AnyJSON(1), "1"},
      {AnyJSON(-42), "-42"},
      {AnyJSON(1.0), "1.0"},
      {AnyJSON(-0.0), "-0.0"},
      {AnyJSON(0.1), "0.1"},
      {AnyJSON(1e300), "1e+300"},
      {AnyJSON(true), "true"},
      {AnyJSON(), "null"},
      {AnyJSON("q\"b\\n\n\t\x01\x1f/\xc3\xa9"), R"("q\"b\\n\n\t\u0001\u001f/é")"},
      {AnyJSON(JSONObject{{"b", JSONArray{}}, {"a", JSONObject{}}}), R"({"a":{},"b":[]})"},
      {AnyJSON(JSONArray{1, "x", nullptr, 2.5}), R"([1,"x",null,2.5])"},
  };
  for (const auto& [value, text] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(encode(value), text);
    const AnyJSON again = decode(encode(value));
    EXPECT_EQ(again, value);
    EXPECT_EQ(again.kind(), value.kind());
  }
}

// Texts whose numbers decode inexactly, such as an underflowing exponent or an integer wider than
// 64 bits, must read back equal after one encoding and then encode to the same text again.
TEST(AnyJSONEncoding, DecodedTextSurvivesARoundTrip) {
  const std::vector<std::string> texts = {
      "1e-400",  "123456789012345678901234567890", "-0.0",      "5e-324",   "1.7976931348623157e308",
      R"("\u0000\ud83d\ude00\u001f\u007f")", R"({"":{"":[]}})", "[0.1,0.2,0.30000000000000004]",
      R"({"b":1,"a":{"d":[true,false,null],"c":"\\"}})",
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    const AnyJSON value = decode(text);
    EXPECT_EQ(decode(encode(value)), value);
    EXPECT_EQ(encode(decode(encode(value))), encode(value));
  }
}

// Encoding refuses non-finite doubles at any depth and ill-formed UTF-8 in strings or keys,
// throwing EncodingError.
TEST(AnyJSONEncoding, RefusesWhatNoJSONTextCanHold) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double infinity = std::numeric_limits<double>::infinity();
  const std::vector<AnyJSON> values = {
      AnyJSON(nan),
      AnyJSON(infinity),
      AnyJSON(-infinity),
      AnyJSON(JSONObject{{"a", JSONArray{1, nan}}}),
      AnyJSON("\xff"),
      AnyJSON("\xc0\xaf"),          // an overlong "/"
      AnyJSON("\xed\xa0\x80"),      // a surrogate
      AnyJSON(JSONObject{{"\xe2\x82", 1}}),  // a cut sequence, in a key
  };
  for (const auto& value : values) {
    SCOPED_TRACE(value.description());
    EXPECT_THROW(encode(value), core::EncodingError);
  }
  // Readable renderings never fail.
  EXPECT_EQ(AnyJSON(JSONArray{nan, -infinity}).description(), "[nan,-inf]");
}

// The macro below gives Member nlohmann to_json and from_json with its field names as object keys;
// AnyJSON::from and decode go through them.
struct Member {
  std::string name;
  std::int64_t age = 0;
  double score = 0;
  friend bool operator==(const Member&, const Member&) = default;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Member, name, age, score)

TEST(AnyJSONTypedCoding, RecordsBecomeObjectsAndBack) {
  // An integer field becomes the integer case and a double field the double case, so score must
  // match the double 1.0.
  const Member member{"Ada", 36, 1.0};
  const AnyJSON json = AnyJSON::from(member);
  EXPECT_EQ(json, AnyJSON(JSONObject{{"name", "Ada"}, {"age", 36}, {"score", 1.0}}));
  EXPECT_EQ(json.decode<Member>(), member);
  EXPECT_EQ(JSONObject::from(member).decode<Member>(), member);
  EXPECT_EQ(decodeElements<Member>(JSONArray{json, json}), (std::vector<Member>{member, member}));
  EXPECT_EQ(AnyJSON::from(std::string("x")), AnyJSON("x"));
  EXPECT_EQ(AnyJSON::from(std::vector<int>{1, 2}), AnyJSON(JSONArray{1, 2}));
}

// A missing key gives keyNotFound and a number where text belongs gives typeMismatch; a NaN score
// fails as EncodingError both when made into AnyJSON and when decoded from one.
TEST(AnyJSONTypedCoding, ErrorsSayWhatDidNotFit) {
  try {
    JSONObject::from(5);
    ADD_FAILURE() << "made an object of a number";
  } catch (const core::DecodingError& error) {
    EXPECT_EQ(error.kind(), core::DecodingError::Kind::typeMismatch);
    // The message names the expected type in that form, and the coding path is empty because the
    // mismatch is at the top level.
    EXPECT_STREQ(error.what(), "Expected to decode value to Dictionary<String, AnyJSON>.");
    EXPECT_TRUE(error.codingPath().empty());
  }
  try {
    AnyJSON(JSONObject{{"name", "Ada"}, {"age", 36}}).decode<Member>();
    ADD_FAILURE() << "decoded without a required key";
  } catch (const core::DecodingError& error) {
    EXPECT_EQ(error.kind(), core::DecodingError::Kind::keyNotFound);
  }
  try {
    AnyJSON(JSONObject{{"name", 1}, {"age", 36}, {"score", 1}}).decode<Member>();
    ADD_FAILURE() << "decoded a number as text";
  } catch (const core::DecodingError& error) {
    EXPECT_EQ(error.kind(), core::DecodingError::Kind::typeMismatch);
  }
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_THROW(AnyJSON::from(Member{"x", 1, nan}), core::EncodingError);
  EXPECT_THROW(AnyJSON(JSONObject{{"name", "x"}, {"age", 1}, {"score", nan}}).decode<Member>(), core::EncodingError);
}

// A "DeathTest" suite runs first, before other tests start task threads that fork cannot copy.
TEST(JSONObjectLiteralDeathTest, RepeatedKeyStopsTheProcess) {
  // Unlike decoding, where the last repeated key wins, a repeated key in a JSONObject literal
  // stops the process.
  EXPECT_DEATH((JSONObject{{"a", 1}, {"a", 2}}), "duplicate keys");
}

}  // namespace
}  // namespace pelk::helpers
