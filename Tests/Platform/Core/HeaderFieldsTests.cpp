/*
 * Checks that header fields keep their order, that set replaces all fields of a name at the first
 * one's place, and that names match ignoring ASCII case only.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/Core/HeaderFields.h"

using pelk::core::HeaderFields;

namespace {
std::vector<HeaderFields::Field> fieldsOf(const HeaderFields& headers) { return {headers.begin(), headers.end()}; }
}  // namespace

TEST(HeaderFields, SetReplacesEveryFieldOfThatNameInPlaceOfTheFirst) {
  HeaderFields headers{{"Accept", "*/*"}, {"cookie", "a=1"}, {"X-Other", "1"}, {"COOKIE", "b=2"}};
  // Both cookie fields go; the new one takes the first one's slot, second of four, spelled as
  // given.
  headers.set("Cookie", "__pelk_native=1");
  EXPECT_EQ(fieldsOf(headers),
            (std::vector<HeaderFields::Field>{{"Accept", "*/*"}, {"Cookie", "__pelk_native=1"}, {"X-Other", "1"}}));
  headers.set("Authorization", "Bearer t");
  // No field had that name, so set appended it: three fields become four.
  EXPECT_EQ(headers.size(), 4u);
  EXPECT_EQ(headers.value("authorization"), "Bearer t");
}

TEST(HeaderFields, RemoveAndLookupIgnoreASCIICaseOnly) {
  HeaderFields headers{{"Content-Type", "application/json"}, {"content-type", "text/plain"}, {"X-\xC4\xB0", "dotted"}};
  EXPECT_EQ(headers.values("CONTENT-TYPE"), (std::vector<std::string>{"application/json", "text/plain"}));
  EXPECT_FALSE(headers.contains("x-i"));  // no Unicode case folding in field names
  EXPECT_FALSE(headers.contains("Content-Typ"));
  // Both Content-Type fields go, leaving only the third field.
  headers.remove("CONTENT-type");
  EXPECT_EQ(headers.size(), 1u);
  EXPECT_FALSE(headers.value("Content-Type"));
}
