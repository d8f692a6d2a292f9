/*
 * Tests that each APIError case gives the text the settings pane shows, that a server error keeps
 * its status code and message with no underlying exception, and that graphemePrefix cuts text only
 * between whole user-perceived characters. Each test builds its values directly, so the tests
 * share no state.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "Pelk/Account/APIError.h"
#include "Pelk/Account/GraphemePrefix.h"
#include "Platform/Core/URLError.h"

namespace pelk {
namespace {

TEST(APIErrorTest, DescribesEachCaseAsTheSettingsPaneShowsIt) {
  EXPECT_EQ(APIError::serverError(404, "Not here").description(), "Server error 404: Not here");
  // An empty message still takes the "Server error" form; only an absent message switches to
  // "Server returned status".
  EXPECT_EQ(APIError::serverError(500, "").description(), "Server error 500: ");
  EXPECT_EQ(APIError::serverError(500, std::nullopt).description(), "Server returned status 500");
  EXPECT_EQ(APIError::serverError(-1, std::nullopt).description(), "Server returned status -1");
  EXPECT_EQ(APIError::unauthorized().description(), "User is not authenticated");
  EXPECT_EQ(APIError::invalidURL().description(), "Invalid API URL");

  const auto transport = std::make_exception_ptr(core::URLError(core::URLError::Code::timedOut, "The request timed out."));
  const APIError network = APIError::networkError(transport);
  EXPECT_EQ(network.description(), "Network error: The request timed out.");
  // The network error hands back the very exception pointer it was built from.
  EXPECT_EQ(network.underlying(), transport);

  const APIError decoding = APIError::decodingError(std::make_exception_ptr(std::runtime_error("key 'data' not found")));
  EXPECT_EQ(decoding.description(), "Decoding error: key 'data' not found");
  // what() carries the same text as description().
  EXPECT_STREQ(decoding.what(), "Decoding error: key 'data' not found");
}

TEST(APIErrorTest, KeepsThePayloadOfAServerError) {
  const APIError error = APIError::serverError(503, "busy");
  EXPECT_EQ(error.kind(), APIError::Kind::serverError);
  EXPECT_EQ(error.statusCode(), 503);
  EXPECT_EQ(error.message(), "busy");
  EXPECT_FALSE(error.underlying());
}

// Concatenates `times` copies of `piece`; zero gives an empty string.
std::string repeated(const std::string& piece, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

// The raw-body log line shows the first 2000 characters as the user perceives them.
TEST(GraphemePrefixTest, CutsAfterWholeCharactersAsTheUserSeesThem) {
  // Text at or under the limit comes back whole; longer text keeps exactly the first 2000
  // characters.
  EXPECT_EQ(graphemePrefix(repeated("a", 1999), 2000), repeated("a", 1999));
  EXPECT_EQ(graphemePrefix(repeated("a", 2000), 2000), repeated("a", 2000));
  EXPECT_EQ(graphemePrefix(repeated("a", 2500), 2000), repeated("a", 2000));
  EXPECT_EQ(graphemePrefix("", 2000), "");

  // "e" with a combining acute accent, a family emoji joined by zero-width joiners, a flag: one
  // character each, never cut apart.
  const std::string accented = "e\xCC\x81";
  const std::string family = "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
  const std::string flag = "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";
  EXPECT_EQ(graphemePrefix(repeated(accented, 2500), 2000), repeated(accented, 2000));
  // Each repeat of family plus flag is two characters, so 1000 repeats reach the limit of 2000.
  EXPECT_EQ(graphemePrefix(repeated(family + flag, 1500), 2000), repeated(family + flag, 1000));
  // With a limit of 3, the accented e counts as one character and is kept whole.
  EXPECT_EQ(graphemePrefix("ab" + accented + "cd", 3), "ab" + accented);

  // A NUL is a character like any other.
  EXPECT_EQ(graphemePrefix(std::string("a\0bc", 4), 3), std::string("a\0b", 3));
}

}  // namespace
}  // namespace pelk
