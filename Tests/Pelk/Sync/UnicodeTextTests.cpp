// The text rules for what the launch agent reads: well-formed UTF-8 only, Unicode whitespace trimmed.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Pelk/Sync/UnicodeText.h"
#include "Platform/Core/UTF8.h"

namespace pelk {
namespace {

TEST(UnicodeText, AcceptsOnlyWellFormedUTF8) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", true},
      {"plain", true},
      {std::string("a\0b", 3), true},  // NUL is a character
      {"caf\xC3\xA9", true},
      {"\xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF", true},  // euro, emoji, U+10FFFF
      {"\xFF", false},
      {"\x80", false},                  // a stray continuation byte
      {"caf\xC3", false},               // cut short
      {"\xC3\x28", false},              // a lead byte without its continuation
      {"\xC0\xAF", false},              // overlong "/"
      {"\xE0\x80\xAF", false},          // overlong, three bytes
      {"\xED\xA0\x80", false},          // a surrogate
      {"\xF4\x90\x80\x80", false},      // above U+10FFFF
      {"\xF8\x88\x80\x80\x80", false},  // five-byte form
  };
  for (const auto& [bytes, valid] : cases) EXPECT_EQ(core::isValidUTF8(bytes), valid) << bytes;
}

TEST(UnicodeText, TrimsUnicodeWhitespaceAndLineBreaksAtBothEndsOnly) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {" \t\n\r\v\f", ""},
      {"  a b  ", "a b"},
      {"\n\nloaded\n", "loaded"},
      {"\xC2\xA0x\xC2\x85", "x"},                      // no-break space, next line
      {"\xE2\x80\xA8x\xE2\x80\xA9", "x"},              // line and paragraph separators
      {"\xE3\x80\x80x\xE2\x80\x8A\xE2\x80\xAF", "x"},  // ideographic, hair and narrow no-break spaces
      {"x\xE2\x80\x8B", "x\xE2\x80\x8B"},              // a zero-width space is not whitespace
      {"caf\xC3\xA9 ", "caf\xC3\xA9"},                 // a multibyte letter at the end stays whole
      {"\xC3\xA9", "\xC3\xA9"},
      {std::string("\0x\0", 3), std::string("\0x\0", 3)},  // NUL is not whitespace
  };
  for (const auto& [text, trimmed] : cases) EXPECT_EQ(UnicodeText::trimmed(text), trimmed) << text;
}

}  // namespace
}  // namespace pelk
