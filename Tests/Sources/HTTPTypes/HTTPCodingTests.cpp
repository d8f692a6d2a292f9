/*
 * Tests the JSON coding of HTTP fields, field lists, requests and responses. The helpers build
 * JSON by plain string concatenation. failure<T> decodes the text and returns the DecodingError's
 * debug description, so a table can compare the exact failure texts. The tests cover the checks on
 * names, values and pseudo header fields, the 512-level nesting limit, the field-count limit, the
 * coding path carried by errors, the optional indexing strategy, Latin-1 storage and encode/decode
 * round trips.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Platform/Core/DecodingError.h"
#include "Sources/HTTPTypes/HTTPFields.h"
#include "Sources/HTTPTypes/HTTPRequest.h"
#include "Sources/HTTPTypes/HTTPResponse.h"
#include "Sources/HTTPTypes/JSONText.h"

using pelk::core::DecodingError;
using pelk::http_types::decodeJSONText;
using pelk::http_types::encodeJSONText;
using pelk::http_types::HTTPField;
using pelk::http_types::HTTPFields;
using pelk::http_types::HTTPRequest;
using pelk::http_types::HTTPResponse;

namespace {

// nested(3) gives "[[[]]]", three levels of arrays with nothing inside.
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// The debug description of the decoding error, or "decoded" when there is none.
template <class T>
std::string failure(const std::string& json) {
  // Only DecodingError is caught: any other exception escapes and fails the calling test.
  try {
    decodeJSONText<T>(json);
  } catch (const DecodingError& error) {
    return error.debugDescription();
  }
  return "decoded";
}

// Name and value are pasted in unescaped, so callers write JSON escapes such as "\\r" themselves,
// and a quote in either would break the text.
std::string field(const std::string& name, const std::string& value) {
  return R"({"name":")" + name + R"(","value":")" + value + R"("})";
}

// pseudo is the comma-joined contents of the pseudo-field array; the header-field list is always
// empty.
std::string requestJSON(const std::string& pseudo) {
  return R"({"pseudoHeaderFields":[)" + pseudo + R"(],"headerFields":[]})";
}

// The reason phrase defaults to empty and is pasted in as-is, so it may carry JSON escapes.
std::string responseJSON(const std::string& pseudo, const std::string& phrase = "") {
  return R"({"pseudoHeaderFields":[)" + pseudo + R"(],"reasonPhrase":")" + phrase + R"(","headerFields":[]})";
}

}  // namespace

// Each row pairs an input with the exact message expected. The JSON escapes "\\r\\n" decode to
// real CR and LF, so the message shows those bytes. A plain field list refuses pseudo fields. A
// request needs exactly one ":method" and refuses ":status" and regular fields among its pseudo
// fields. A response needs exactly one ":status" of three digits, so "20" and "2x0" both fail.
TEST(HTTPCoding, DecodingFailureTexts) {
  struct Row {
    std::function<std::string(const std::string&)> decode;
    std::string json;
    std::string message;
  };
  // Each instantiation converts to the std::function in Row, so one table can mix the four target
  // types.
  const auto asField = failure<HTTPField>;
  const auto asFields = failure<HTTPFields>;
  const auto asRequest = failure<HTTPRequest>;
  const auto asResponse = failure<HTTPResponse>;
  const std::vector<Row> rows = {
      {asField, field("a b", "v"), R"(HTTP field name "a b" contains invalid characters)"},
      {asField, field("", "v"), R"(HTTP field name "" contains invalid characters)"},
      {asField, field(":Path", "v"), R"(HTTP pseudo field name ":Path" contains invalid characters)"},
      {asField, field(":", "v"), R"(HTTP pseudo field name ":" contains invalid characters)"},
      {asField, field("a", " v"), R"(HTTP field value " v" contains invalid characters)"},
      {asField, field("a", "v\\r\\n"), "HTTP field value \"v\r\n\" contains invalid characters"},
      // No octet stands for a character above U+00FF: refused, not cut to its low byte.
      {asField, field("a", "\xE2\x82\xAC"), "HTTP field value \"\xE2\x82\xAC\" contains invalid characters"},
      {asFields, "[" + field("a", "1") + "," + field(":path", "/p") + "]",
       R"(Pseudo header field ":path: /p" disallowed)"},
      {asRequest, requestJSON(field(":path", "/")), R"(":method" pseudo header field is missing)"},
      {asRequest, requestJSON(field(":method", "GET") + "," + field(":method", "GET")),
       R"(Multiple ":method" pseudo header fields)"},
      {asRequest, requestJSON(field(":method", "GET") + "," + field(":scheme", "a") + "," + field(":scheme", "b")),
       R"(Multiple ":scheme" pseudo header fields)"},
      {asRequest, requestJSON(field(":method", "GET") + "," + field(":protocol", "a") + "," + field(":protocol", "a")),
       R"(Multiple ":protocol" pseudo header fields)"},
      {asRequest, requestJSON(field(":method", "GET") + "," + field("host", "a")),
       R"("host: a" is not a pseudo header field)"},
      {asRequest, requestJSON(field(":status", "200")), R"(":status: 200" is not a pseudo header field)"},
      {asRequest, requestJSON(field(":method", "G T")), R"("G T" is not a valid method)"},
      {asResponse, responseJSON(field(":status", "200") + "," + field(":status", "200")),
       R"(Multiple ":status" pseudo header fields)"},
      {asResponse, responseJSON(""), R"(":status" pseudo header field is missing)"},
      {asResponse, responseJSON(field(":path", "/")), R"(":path: /" is not a pseudo header field)"},
      {asResponse, responseJSON(field(":status", "20")), R"("20" is not a valid status code)"},
      {asResponse, responseJSON(field(":status", "2x0")), R"("2x0" is not a valid status code)"},
      {asFields, nested(513), "The given data was nested deeper than 512 levels."},
      {asRequest, R"({"pseudoHeaderFields":)" + nested(600) + "}", "The given data was nested deeper than 512 levels."},
      {asField, "{", "The given data was not valid JSON."},
  };
  for (const auto& row : rows) {
    // The trace is cut to 120 characters because the nested rows run to over a thousand.
    SCOPED_TRACE(row.json.substr(0, 120));
    EXPECT_EQ(row.decode(row.json), row.message);
  }
}

TEST(HTTPCoding, NestingUpTo512LevelsIsRead) {
  // 512 levels are the most accepted; one more throws.
  EXPECT_NO_THROW(pelk::http_types::parseJSONText(nested(512)));
  EXPECT_THROW(pelk::http_types::parseJSONText(nested(513)), DecodingError);
  // Brackets inside strings, escaped quotes among them, are text, not nesting.
  const std::string brackets(600, '[');
  // The string holds 600 '[' then an escaped quote and an escaped backslash, then 600 more. If the
  // escaped quote were taken as the end of the string, the second run of brackets would count as
  // nesting beyond the limit.
  EXPECT_NO_THROW(pelk::http_types::parseJSONText(R"({"a":")" + brackets + R"(\"\\)" + brackets + R"("})"));
}

TEST(HTTPCoding, AListLongerThanACollectionHoldsIsRefusedNotFatal) {
  // The length is judged before any element is read.
  std::string json = "[1";
  // The list ends up with 1 + maxCount elements, 65535 when maxCount is 65534. The elements are
  // numbers, not fields, so the count message can only come first if the length is checked before
  // any element is read.
  for (std::size_t i = 0; i < HTTPFields::maxCount; ++i) json += ",1";
  json += "]";
  EXPECT_EQ(failure<HTTPFields>(json), "More than 65534 HTTP fields");
}

TEST(HTTPCoding, ErrorsNameTheWayToTheFailingValue) {
  try {
    // The second header field's value " x" starts with a blank, so the path runs headerFields,
    // index "1" (the second element), then value.
    decodeJSONText<HTTPRequest>(R"({"pseudoHeaderFields":[{"name":":method","value":"GET"}],"headerFields":[)" +
                                field("a", "1") + "," + field("b", " x") + "]}");
    FAIL() << "decoded";
  } catch (const DecodingError& error) {
    EXPECT_EQ(error.kind(), DecodingError::Kind::dataCorrupted);
    EXPECT_EQ(error.codingPath(), (std::vector<std::string>{"headerFields", "1", "value"}));
  }
}

TEST(HTTPCoding, FieldsCodeTheirStoredValueAndStrategyOnlyWhenSet) {
  // The value is stored as the Latin-1 octet E9 and written as its UTF-8 form C3 A9. With no
  // strategy set, no indexingStrategy key appears.
  EXPECT_EQ(encodeJSONText(HTTPField(*HTTPField::Name::make("A"), "caf\xE9")), R"({"name":"A","value":"caf)"
                                                                               "\xC3\xA9"
                                                                               R"("})");
  HTTPField withStrategy(*HTTPField::Name::make("A"), "v");
  withStrategy.setIndexingStrategy({2});
  EXPECT_EQ(encodeJSONText(withStrategy), R"({"name":"A","value":"v","indexingStrategy":2})");

  // A decoded strategy of 3 is kept, 7 reads back as 0, and 300 is refused with a DecodingError.
  EXPECT_EQ(decodeJSONText<HTTPField>(R"({"name":"a","value":"v","indexingStrategy":3})").indexingStrategy().rawValue,
            3);
  EXPECT_EQ(decodeJSONText<HTTPField>(R"({"name":"a","value":"v","indexingStrategy":7})").indexingStrategy().rawValue,
            0);
  EXPECT_THROW(decodeJSONText<HTTPField>(R"({"name":"a","value":"v","indexingStrategy":300})"), DecodingError);

  // A decoded Latin-1 text is the stored form: its octets are the characters' numbers.
  const auto latin1 = decodeJSONText<HTTPField>(R"({"name":"a","value":"caf\u00e9","other":1})");
  EXPECT_EQ(latin1.rawValue().octets(), "caf\xE9");
  EXPECT_EQ(latin1, HTTPField(*HTTPField::Name::make("a"), "caf\xE9"));
}

TEST(HTTPCoding, MessagesRoundTrip) {
  // Pseudo fields are written in the order method, scheme, authority, path, and headerFields is
  // written even when empty.
  EXPECT_EQ(encodeJSONText(HTTPRequest(HTTPRequest::Method::get(), "https", "a", "/")),
            R"({"pseudoHeaderFields":[{"name":":method","value":"GET"},{"name":":scheme","value":"https"},)"
            R"({"name":":authority","value":"a"},{"name":":path","value":"/"}],"headerFields":[]})");
  // For status 204 the reasonPhrase written is "No Content".
  EXPECT_EQ(encodeJSONText(HTTPResponse(HTTPResponse::Status::noContent())),
            R"({"pseudoHeaderFields":[{"name":":status","value":"204"}],"reasonPhrase":"No Content",)"
            R"("headerFields":[]})");

  // The round trip must carry the extended connect protocol and the header fields.
  HTTPRequest request(HTTPRequest::Method::post(), "https", "example.com", "/p");
  request.setExtendedConnectProtocol("websocket");
  request.headerFields().append(HTTPField(HTTPField::Name::contentType(), "application/json"));
  const std::string requestJSON = encodeJSONText(request);
  EXPECT_EQ(decodeJSONText<HTTPRequest>(requestJSON), request);

  // A custom reason phrase for 404 must survive encoding and decoding.
  const HTTPResponse response(HTTPResponse::Status(404, "Gone Away"),
                              HTTPFields{{HTTPField::Name::server(), "pelk"}, {HTTPField::Name::vary(), "a"}});
  const auto decoded = decodeJSONText<HTTPResponse>(encodeJSONText(response));
  EXPECT_EQ(decoded, response);
  EXPECT_EQ(decoded.status().reasonPhrase(), "Gone Away");

  // The phrase decodes to "a" followed by the control character U+0001, which response decoding
  // refuses with its own error type.
  EXPECT_THROW(decodeJSONText<HTTPResponse>(responseJSON(field(":status", "200"), "a\\u0001")),
               HTTPResponse::DecodingError);
}
