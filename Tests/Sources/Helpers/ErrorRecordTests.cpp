/*
 * Checks three small helpers. HTTPError builds its description from a status code and body, and
 * DatabaseRESTError codes its optional fields as JSON. The library's version and platform strings
 * are checked too, including how a kernel release text is reduced to three numbers.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "Platform/Core/DecodingError.h"
#include "Sources/Helpers/AnyJSON.h"
#include "Sources/Helpers/DatabaseRESTError.h"
#include "Sources/Helpers/HTTPError.h"
#include "Sources/Helpers/Version.h"
#include "Tests/Sources/Helpers/AnyJSONPrinting.h"

namespace pelk::helpers {
namespace {

// Builds a response whose only set field is the status code.
core::URLResponse status(long code) {
  core::URLResponse response;
  response.statusCode = code;
  return response;
}

TEST(HTTPError, DescriptionHasTheBodyOnlyWhenItIsText) {
  // The body follows "Body: " even when it is empty. For the last two bodies, which the
  // description does not take as text, the description ends after the status code, while data
  // still keeps the raw bytes.
  const std::vector<std::tuple<long, std::string, std::string>> cases = {
      {404, R"({"error":"x"})", R"(Status Code: 404 Body: {"error":"x"})"},
      {500, "", "Status Code: 500 Body: "},
      {502, "caf\xc3\xa9", "Status Code: 502 Body: caf\xc3\xa9"},
      {503, "\xff\xfe", "Status Code: 503"},
      {400, "caf\xc3", "Status Code: 400"},
  };
  for (const auto& [code, body, text] : cases) {
    SCOPED_TRACE(text);
    const HTTPError error(body, status(code));
    EXPECT_EQ(error.errorDescription(), text);
    EXPECT_STREQ(error.what(), text.c_str());
    EXPECT_EQ(error.data, body);
    EXPECT_EQ(error.response.statusCode, code);
  }
}

TEST(DatabaseRESTError, CodesOnlyThePresentFields) {
  // Absent fields are left out of the encoding rather than written as null, and the message alone
  // serves as the description.
  const DatabaseRESTError onlyMessage(std::nullopt, std::nullopt, std::nullopt, "permission denied");
  EXPECT_EQ(AnyJSON::encoder().encode(onlyMessage), R"({"message":"permission denied"})");
  EXPECT_EQ(onlyMessage.errorDescription(), "permission denied");
  EXPECT_STREQ(onlyMessage.what(), "permission denied");

  const DatabaseRESTError full("d", "h", "42501", "m");
  EXPECT_EQ(AnyJSON::from(full), AnyJSON(JSONObject{{"detail", "d"}, {"hint", "h"}, {"code", "42501"}, {"message", "m"}}));
  EXPECT_EQ(AnyJSON::from(full).decode<DatabaseRESTError>(), full);

  // A null field decodes as absent. The texts below throw: one lacks message, two give a number
  // where a string is needed, and one is a JSON array rather than an object.
  const auto decoded = AnyJSON::decoder().decode<DatabaseRESTError>(R"({"message":"m","hint":null})");
  EXPECT_EQ(decoded, DatabaseRESTError(std::nullopt, std::nullopt, std::nullopt, "m"));

  for (const auto* text : {R"({"code":"42501"})", R"({"message":1})", R"({"message":"m","code":5})", "[]"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(AnyJSON::decoder().decode<DatabaseRESTError>(text), core::DecodingError);
  }
}

TEST(LibraryIdentity, VersionAndPlatform) {
  EXPECT_EQ(version, "2.43.1");
  EXPECT_EQ(platform, "Linux");
  EXPECT_TRUE(std::regex_match(platformVersion(), std::regex(R"(\d+\.\d+\.\d+)"))) << platformVersion();
  // platformVersion hands back the same stored string on each call, not a fresh one.
  EXPECT_EQ(&platformVersion(), &platformVersion());
  // A release keeps its first three dot-separated numbers, missing parts become 0, and text after
  // a number is dropped. For example, "6-rc1" gives 6.0.0 and an empty release gives 0.0.0.
  const std::vector<std::pair<std::string, std::string>> releases = {
      {"6.1.0-18-amd64", "6.1.0"}, {"5.15", "5.15.0"},   {"6.8.0", "6.8.0"},
      {"4.19.0+", "4.19.0"},       {"6.1.2.3", "6.1.2"}, {"", "0.0.0"},
      {"6-rc1", "6.0.0"},
  };
  for (const auto& [release, text] : releases) EXPECT_EQ(platformVersionOf(release), text) << release;
}

}  // namespace
}  // namespace pelk::helpers
