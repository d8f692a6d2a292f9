/*
 * Tests HTTPField on its own. It covers how a given value is made legal under the strict and the
 * lenient rule, and which values are valid. It checks which name texts make and parsed accept,
 * that names and fields compare and hash without regard to spelling, and that well-known names
 * keep their usual spelling. Each table is driven by a loop with a trace label per case.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Sources/HTTPTypes/HTTPField.h"

using pelk::http_types::HTTPField;

namespace {

// The optional is dereferenced without a check, so this helper is only for texts known to be valid
// names.
HTTPField::Name name(const char* text) { return *HTTPField::Name::make(text); }

// octets is what must be stored; value is what must be read back as text, where stored bytes that
// are not UTF-8 come back as the replacement character.
struct ValueCase {
  const char* label;
  bool lenient;
  std::string given;
  std::string octets;
  std::string value;
};

}  // namespace

TEST(HTTPField, ValueLegalisationTable) {
  const std::string replacement = "\xEF\xBF\xBD";
  // "a\x7F" and "b" are separate literals because, written as one, the hex escape would also
  // swallow the b. Under the strict rule CR, LF, DEL and other controls become spaces, then blanks
  // at both ends are trimmed: " a\tb \r\n" becomes " a\tb   " and then "a\tb". The lenient rule
  // turns only CR, LF and NUL into spaces and trims nothing.
  const std::vector<ValueCase> cases = {
      {"CR and LF become spaces, blanks at both ends go", false, " a\tb \r\n", "a\tb", "a\tb"},
      {"DEL inside becomes a space", false,
       "a\x7F"
       "b",
       "a b", "a b"},
      {"DEL stays under the lenient rule", true,
       "a\x7F"
       "b",
       "a\x7F"
       "b",
       "a\x7F"
       "b"},
      {"CR LF become spaces under the lenient rule", true, "a\r\nb", "a  b", "a  b"},
      {"NUL becomes a space and nothing is trimmed", true, std::string(" \0a", 3), "  a", "  a"},
      {"only blanks become empty", false, " \t ", "", ""},
      {"empty stays empty", false, "", "", ""},
      {"Latin-1 octets are kept", false, "caf\xE9", "caf\xE9", "caf" + replacement},
      {"UTF-8 text reads back unchanged", false, "caf\xC3\xA9", "caf\xC3\xA9", "caf\xC3\xA9"},
      {"a control byte after a non-ASCII character", false, "\xE2\x82\xAC\x01", "\xE2\x82\xAC", "\xE2\x82\xAC"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const HTTPField field = c.lenient ? HTTPField::withLenientValue(name("X"), c.given) : HTTPField(name("X"), c.given);
    EXPECT_EQ(field.rawValue().octets(), c.octets);
    EXPECT_EQ(field.value(), c.value);
    EXPECT_EQ(field.indexingStrategy().rawValue, 0);
    // setValue must store what the strict constructor stores. The lenient cases are skipped here
    // because setValue does not follow the lenient rule.
    HTTPField set(name("X"), "before");
    set.setValue(c.given);
    if (!c.lenient) {
      EXPECT_EQ(set, field);
    }
  }
}

TEST(HTTPField, ValidityOfValues) {
  // A value is valid when it has no blank at either end and no CR, LF or DEL. Empty text and a
  // lone Latin-1 byte are both valid.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", true},     {"a b", true},   {"caf\xE9", true}, {" a", false},
      {"a\t", false}, {"a\rb", false}, {"a\x7F", false},  {" \t", false},
  };
  for (const auto& [value, valid] : cases) {
    EXPECT_EQ(HTTPField::isValidValue(value), valid) << value;
  }
}

TEST(HTTPField, NamesFromTextAndFromParsedLists) {
  struct Case {
    const char* text;
    bool fromText;
    bool fromParsed;
  };
  // make accepts tokens in any case but never a pseudo name. parsed accepts only lowercase, and it
  // also takes pseudo names, even a bare ":". A colon anywhere but first, a blank or a non-ASCII
  // byte is refused by both.
  const std::vector<Case> cases = {
      {"", false, false},
      {"X-Client-Info", true, false},
      {"x-client-info", true, true},
      {"a b", false, false},
      {"caf\xC3\xA9", false, false},
      {":path", false, true},
      {":Path", false, false},
      {":", false, true},
      {"a:b", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(HTTPField::Name::make(c.text).has_value(), c.fromText);
    EXPECT_EQ(HTTPField::Name::parsed(c.text).has_value(), c.fromParsed);
  }
  const auto pseudo = HTTPField::Name::parsed(":path");
  EXPECT_EQ(pseudo->canonicalName(), ":path");
  EXPECT_TRUE(pseudo->isPseudo());
}

TEST(HTTPField, NamesCompareByCanonicalSpellingAndKeepTheirOwn) {
  const auto mixed = name("X-Client-Info");
  const auto lower = name("x-client-info");
  EXPECT_EQ(mixed, lower);
  EXPECT_EQ(mixed.hashValue(), lower.hashValue());
  EXPECT_EQ(mixed.rawName(), "X-Client-Info");
  EXPECT_EQ(lower.rawName(), "x-client-info");
  // The description uses the name as it was spelled, not its canonical form.
  EXPECT_EQ(HTTPField(mixed, "a").description(), "X-Client-Info: a");

  // Fields: canonical name, strategy and stored value; the spelling takes no part.
  HTTPField a(mixed, "v");
  HTTPField b(lower, "v");
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.hashValue(), b.hashValue());
  b.setIndexingStrategy({2});
  EXPECT_NE(a, b);
  // Values compare case by case: "v" and "V" differ.
  EXPECT_NE(HTTPField(mixed, "v"), HTTPField(mixed, "V"));
}

TEST(HTTPField, WellKnownNamesKeepTheirSpelling) {
  EXPECT_EQ(HTTPField::Name::eTag().rawName(), "ETag");
  EXPECT_EQ(HTTPField::Name::eTag().canonicalName(), "etag");
  EXPECT_EQ(HTTPField::Name::referer().rawName(), "Referer");
  EXPECT_EQ(HTTPField::Name::te().canonicalName(), "te");
  EXPECT_EQ(HTTPField::Name::wwwAuthenticate().canonicalName(), "www-authenticate");
  EXPECT_EQ(HTTPField::Name::xContentTypeOptions().rawName(), "X-Content-Type-Options");
}
