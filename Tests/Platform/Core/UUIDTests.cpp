/*
 * Checks UUID parsing, which takes only the hyphenated 8-4-4-4-12 hex form in either letter case.
 * It also checks the upper-case string written back, the all-zero default value and random
 * generation. Parsing and writing are tested as a round trip, so a parsed UUID must compare equal
 * to the one that was written.
 */
#include "Platform/Core/UUID.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <unordered_set>

namespace pelk::core {
namespace {

TEST(UUID, ParsesEitherCaseAndWritesUpperCase) {
  // The expected bytes follow the hex pairs of the text in order.
  const UUID::Bytes bytes = {0xE6, 0x21, 0xE1, 0xF8, 0xC3, 0x6C, 0x49, 0x5A,
                             0x93, 0xFC, 0x0C, 0x24, 0x7A, 0x3E, 0x6E, 0x5F};
  for (const char* text : {"E621E1F8-C36C-495A-93FC-0C247A3E6E5F", "e621e1f8-c36c-495a-93fc-0c247a3e6e5f",
                           "e621E1f8-C36c-495a-93Fc-0c247A3E6e5F"}) {
    const auto parsed = UUID::parse(text);
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(parsed->bytes(), bytes) << text;
    EXPECT_EQ(parsed->uuidString(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F") << text;
  }
  // A default-constructed UUID is all zero bytes and equals the parse of the all-zero text.
  EXPECT_EQ(UUID().uuidString(), "00000000-0000-0000-0000-000000000000");
  EXPECT_EQ(UUID::parse("00000000-0000-0000-0000-000000000000"), UUID());
}

TEST(UUID, RefusesEveryOtherText) {
  for (const char* text : {
           "",
           "E621E1F8C36C495A93FC0C247A3E6E5F",         // no hyphens
           "E621E1F8-C36C-495A-93FC-0C247A3E6E5",      // one digit short
           "E621E1F8-C36C-495A-93FC-0C247A3E6E5F0",    // one digit long
           "E621E1F-8C36C-495A-93FC-0C247A3E6E5F",     // hyphen one place early
           "E621E1F8-C36C-495A-93FC+0C247A3E6E5F",     // another separator
           "E621E1F8-C36C-495A-93FC-0C247A3E6E5G",     // not hexadecimal
           "{E621E1F8-C36C-495A-93FC-0C247A3E6E5F}",   // braces
           " E621E1F8-C36C-495A-93FC-0C247A3E6E5",     // leading space
           "E621E1F8-C36C-495A-93FC-0C247A3E6E5\n",    // control character
           "E621E1F8-C36C-495A-93FC--C247A3E6E5F",     // hyphen in a digit's place
       }) {
    EXPECT_FALSE(UUID::parse(text)) << text;
  }
}

TEST(UUID, RandomOnesAreVersionFourWithTheStandardVariantAndDistinct) {
  std::set<UUID> seen;
  // A std::set and a std::unordered_set each hold the values, so both operator< and std::hash must
  // tell 256 UUIDs apart.
  std::unordered_set<UUID> hashed;
  for (int i = 0; i < 256; ++i) {
    const UUID uuid = UUID::random();
    // The version is the high four bits of byte 6, and the variant is the top two bits of byte 8.
    EXPECT_EQ(uuid.bytes()[6] >> 4, 4);
    EXPECT_EQ(uuid.bytes()[8] >> 6, 0b10);
    const std::string text = uuid.uuidString();
    // Byte 6 starts at text index 14: after 8 digits, a hyphen, 4 digits and a hyphen.
    EXPECT_EQ(text[14], '4');
    EXPECT_EQ(UUID::parse(text), uuid);
    seen.insert(uuid);
    hashed.insert(uuid);
  }
  // 122 random bits each: any repeat means the source is not random.
  EXPECT_EQ(seen.size(), 256u);
  EXPECT_EQ(hashed.size(), 256u);
}

}  // namespace
}  // namespace pelk::core
