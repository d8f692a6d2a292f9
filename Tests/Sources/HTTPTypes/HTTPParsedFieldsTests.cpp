/*
 * Checks how a list of parsed fields becomes a request, a response or trailer fields, and which
 * ParsingError case each broken list raises. A table drives the error checks through one helper
 * that builds the chosen target and returns the case it caught. A second test checks what the
 * successful conversions keep.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Sources/HTTPTypes/HTTPParsedFields.h"

using pelk::http_types::HTTPField;
using pelk::http_types::HTTPFields;
using pelk::http_types::HTTPParsedFields;
using pelk::http_types::HTTPRequest;
using pelk::http_types::HTTPResponse;

namespace {

using Case = HTTPParsedFields::ParsingError::Case;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// Name::parsed is dereferenced unchecked, so every name in the tables must be one it accepts,
// pseudo names such as ":x" included.
std::vector<HTTPField> parsedList(const Pairs& pairs) {
  std::vector<HTTPField> fields;
  for (const auto& [name, value] : pairs) fields.emplace_back(*HTTPField::Name::parsed(name), value);
  return fields;
}

enum class Target { request, response, trailers };

// The case thrown, or nothing when the list makes its target.
std::optional<Case> outcome(Target target, const Pairs& pairs) {
  const auto fields = parsedList(pairs);
  try {
    switch (target) {
      case Target::request:
        HTTPRequest::fromParsedFields(fields);
        break;
      case Target::response:
        HTTPResponse::fromParsedFields(fields);
        break;
      case Target::trailers:
        HTTPFields::fromParsedTrailers(fields);
        break;
    }
  } catch (const HTTPParsedFields::ParsingError& error) {
    // Only ParsingError is caught; any other exception escapes and fails the calling test.
    return error.value();
  }
  return std::nullopt;
}

}  // namespace

// Where a list breaks several rules the expected case shows which check wins: a pseudo field after
// an ordinary one is reported before its name is checked, a request without ":method" before its
// ":status", and a response's request pseudo field before its status value.
TEST(HTTPParsedFields, ErrorTable) {
  struct Row {
    const char* label;
    Target target;
    Pairs fields;
    std::optional<Case> expected;
  };
  // A repeated content-length passes when the values match and fails when they differ; differing
  // content-disposition or location fields fail alike.
  const std::vector<Row> rows = {
      {"pseudo after ordinary",
       Target::request,
       {{":method", "GET"}, {"host", "a"}, {":path", "/"}},
       Case::pseudoNotFirst},
      {"unknown pseudo after ordinary", Target::request, {{"host", "a"}, {":x", "1"}}, Case::pseudoNotFirst},
      {"unknown pseudo", Target::request, {{":x", "1"}}, Case::invalidPseudoName},
      {"repeated pseudo", Target::request, {{":method", "GET"}, {":method", "GET"}}, Case::multiplePseudo},
      {"request without method", Target::request, {{":status", "200"}}, Case::requestWithoutMethod},
      {"request with empty method", Target::request, {{":method", ""}}, Case::invalidMethod},
      {"request with method that is no token", Target::request, {{":method", "G T"}}, Case::invalidMethod},
      {"request with status",
       Target::request,
       {{":method", "GET"}, {":status", "200"}},
       Case::requestWithResponsePseudo},
      {"response without status", Target::response, {{"host", "a"}}, Case::responseWithoutStatus},
      {"two-digit status", Target::response, {{":status", "20"}}, Case::invalidStatus},
      {"status with a letter", Target::response, {{":status", "2x0"}}, Case::invalidStatus},
      {"request pseudo before the status is read",
       Target::response,
       {{":path", "/"}, {":status", "2x0"}},
       Case::responseWithRequestPseudo},
      {"trailers with a pseudo", Target::trailers, {{":status", "200"}}, Case::trailerFieldsWithPseudo},
      {"equal content lengths",
       Target::response,
       {{":status", "200"}, {"content-length", "5"}, {"content-length", "5"}},
       std::nullopt},
      {"differing content lengths",
       Target::response,
       {{":status", "200"}, {"content-length", "5"}, {"content-length", "6"}},
       Case::multipleContentLength},
      {"differing dispositions",
       Target::trailers,
       {{"content-disposition", "a"}, {"content-disposition", "b"}},
       Case::multipleContentDisposition},
      {"differing locations",
       Target::request,
       {{":method", "GET"}, {"location", "/a"}, {"location", "/b"}},
       Case::multipleLocation},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(outcome(row.target, row.fields), row.expected);
  }
}

TEST(HTTPParsedFields, MakesRequestsResponsesAndTrailers) {
  // The host field stays an ordinary header field: it fills no authority, and the request has no
  // scheme either.
  const auto request = HTTPRequest::fromParsedFields(parsedList({{":method", "GET"}, {":path", "/"}, {"host", "a"}}));
  EXPECT_EQ(request.method(), HTTPRequest::Method::get());
  EXPECT_EQ(request.path(), "/");
  EXPECT_FALSE(request.scheme().has_value());
  EXPECT_FALSE(request.authority().has_value());
  EXPECT_EQ(request.headerFields().value(HTTPField::Name::host()), "a");

  // A parsed status carries no phrase, so reasonPhrase is empty.
  const auto response = HTTPResponse::fromParsedFields(parsedList({{":status", "204"}}));
  EXPECT_EQ(response.status().code(), 204);
  EXPECT_EQ(response.status().reasonPhrase(), "");

  // Trailers keep the fields in the order given, repeats included.
  const auto trailers = HTTPFields::fromParsedTrailers(parsedList({{"b", "1"}, {"a", "2"}, {"b", "3"}}));
  ASSERT_EQ(trailers.size(), 3u);
  EXPECT_EQ(trailers[0].value(), "1");
  EXPECT_EQ(trailers[1].value(), "2");
  EXPECT_EQ(trailers[2].value(), "3");
}
