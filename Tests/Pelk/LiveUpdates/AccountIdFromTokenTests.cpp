/*
 * Checks RealtimeManager::accountIdFromToken against tokens built from Base64URL-encoded JSON
 * pieces joined by dots. A table of cases checks when the "account_id" string comes back and when
 * nothing does. A second test feeds random text and a very deeply nested payload, expecting no
 * exception.
 */
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "Pelk/LiveUpdates/RealtimeManager.h"
#include "Sources/Helpers/Base64URL.h"

namespace pelk {
namespace {

// The output carries no "=" padding, as the remainder asserts below show: padded text would always
// have a length divisible by 4.
std::string piece(const std::string& bytes) { return helpers::Base64URL::encode(bytes); }

// Rewrites the URL-safe alphabet into the standard one so the same payload can be fed in both
// forms; any padding is left untouched.
std::string standardForm(std::string text) {
  for (char& c : text) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  return text;
}

// Its content is never checked: the reader skips the first non-empty piece, as the "leading dot"
// case shows.
const std::string header = piece(R"({"alg":"HS256","typ":"JWT"})");

TEST(AccountIdFromToken, ReadsAStringClaimOfAWellFormedPayloadAndNothingElse) {
  // "?>>" then three question marks and ">" give "-" and "_" in the token's form ("+" and "/" in
  // standard Base64). Built up: three question marks in a literal read as a trigraph.
  const std::string questionMarks = "?>>" + std::string(3, '?') + ">";
  const std::string urlSafe = piece("{\"account_id\":\"" + questionMarks + "\"}");
  ASSERT_NE(urlSafe.find('_'), std::string::npos);
  ASSERT_NE(urlSafe.find('-'), std::string::npos);
  const std::string acct = piece(R"({"account_id":"acct_1"})");
  const std::string remainderTwo = piece(R"({"account_id":"ab"})");
  const std::string remainderThree = piece(R"({"account_id":"abc"})");
  // The payload {"account_id":"ab"} is 19 bytes: 18 give 24 characters, and the last byte gives 2
  // more, so 26 % 4 = 2. With "abc", 20 bytes give 27 characters, so 27 % 4 = 3.
  ASSERT_EQ(remainderTwo.size() % 4, 2u);
  ASSERT_EQ(remainderThree.size() % 4, 3u);
  // The payload {"account_id":"acct_1"} plus a space is 24 bytes, which encode to 32 characters.
  // The extra "A" makes 33, a length of 1 modulo 4 that no Base64 text can have.
  const std::string remainderOne = piece(R"({"account_id":"acct_1"} )") + "A";

  struct Case {
    std::string name;
    std::string token;
    std::optional<std::string> expected;
  };
  // Dots split the token and empty pieces are skipped, so the second non-empty piece is read as
  // the payload. Only a JSON object whose "account_id" is a string yields a value.
  const std::vector<Case> cases{
      {"three pieces", header + "." + acct + ".sig", "acct_1"},
      {"two pieces are enough", header + "." + acct, "acct_1"},
      {"empty pieces are dropped", header + ".." + acct + "..sig.", "acct_1"},
      {"base64url alphabet", header + "." + urlSafe + ".sig", questionMarks},
      {"standard alphabet", header + "." + standardForm(urlSafe) + ".sig", questionMarks},
      {"remainder 0", header + "." + piece(R"({"account_id":"a"})") + ".s", "a"},
      {"remainder 2 padded", header + "." + remainderTwo + ".s", "ab"},
      {"remainder 3 padded", header + "." + remainderThree + ".s", "abc"},
      {"padding already there", header + "." + remainderTwo + "==.s", "ab"},
      {"other claims kept apart", header + "." + piece(R"({"sub":"u","account_id":"x","exp":1})") + ".s", "x"},
      {"a number", header + "." + piece(R"({"account_id":42})") + ".sig", std::nullopt},
      {"null", header + "." + piece(R"({"account_id":null})") + ".sig", std::nullopt},
      {"an object", header + "." + piece(R"({"account_id":{"id":"x"}})") + ".sig", std::nullopt},
      {"absent", header + "." + piece(R"({"sub":"acct_1"})") + ".sig", std::nullopt},
      {"payload an array", header + "." + piece(R"(["acct_1"])") + ".sig", std::nullopt},
      {"payload a string", header + "." + piece(R"("acct_1")") + ".sig", std::nullopt},
      {"payload not JSON", header + "." + piece("account_id=acct_1") + ".sig", std::nullopt},
      {"payload not UTF-8", header + "." + piece("{\"account_id\":\"\xff\"}") + ".sig", std::nullopt},
      {"remainder 1", header + "." + remainderOne + ".sig", std::nullopt},
      {"white space inside", header + "." + acct.substr(0, 4) + " " + acct.substr(4) + ".sig", std::nullopt},
      {"padding inside", header + "." + acct.substr(0, 4) + "=" + acct.substr(4) + ".sig", std::nullopt},
      {"a character outside the alphabet", header + "." + acct.substr(0, 4) + "*" + acct.substr(5) + ".sig",
       std::nullopt},
      {"no dot", header + acct, std::nullopt},
      {"one piece", "." + acct + ".", std::nullopt},
      {"empty", "", std::nullopt},
      {"dots only", "...", std::nullopt},
      // The first non-empty piece is the header: after a leading ".", the payload is read from
      // the signature's place.
      {"leading dot", "." + acct + "." + piece(R"({"account_id":"from_signature"})"), "from_signature"},
  };
  for (const auto& c : cases) {
    // The case name and token are streamed so a failing case can be identified.
    EXPECT_EQ(RealtimeManager::accountIdFromToken(c.token), c.expected) << c.name << ": " << c.token;
  }
}

// Any text at all: an answer or none, never an exception or a read past the end.
TEST(AccountIdFromToken, GarbageNeverThrows) {
  // A fixed seed makes the same 5000 tokens on every run.
  std::mt19937 random(11);
  // The alphabet mixes both Base64 alphabets, padding, dots, JSON punctuation, whitespace and
  // bytes that are not valid UTF-8 on their own.
  const std::string alphabet = "ABCxyz0189+/-_=.{}\":, \n\xff\x80";
  for (int i = 0; i < 5000; ++i) {
    std::string token;
    // Lengths run from 0 to 63, so the empty token is among the inputs.
    const int length = static_cast<int>(random() % 64);
    for (int k = 0; k < length; ++k) token.push_back(alphabet[random() % alphabet.size()]);
    EXPECT_NO_THROW(RealtimeManager::accountIdFromToken(token)) << token;
  }
  // The payload is an unterminated array nested 100000 deep; the expected result is no answer
  // rather than an exception.
  const std::string deep(100000, '[');
  EXPECT_EQ(RealtimeManager::accountIdFromToken(header + "." + piece(deep) + ".s"), std::nullopt);
}

}  // namespace
}  // namespace pelk
