// The comparison key of team and project names: canonically equivalent spellings meet, and text
// that has no canonical form (not UTF-8) is still a key, kept byte for byte.
#include <gtest/gtest.h>

#include <string>

#include "Pelk/Sync/CanonicalText.h"

namespace pelk {
namespace {

TEST(CanonicalText, ComposesValidTextAndKeepsEverythingElseAsItIs) {
  const struct {
    const char* what;
    std::string text;
    std::string key;
  } cases[] = {
      {"plain", "api", "api"},
      {"decomposed accent", "cafe\xCC\x81", "caf\xC3\xA9"},
      {"already composed", "caf\xC3\xA9", "caf\xC3\xA9"},
      // GLib's normaliser stops at NUL: every piece is composed and the NULs stay.
      {"NUL between pieces", std::string("e\xCC\x81\0e\xCC\x81", 7), std::string("\xC3\xA9\0\xC3\xA9", 5)},
      {"trailing NUL", std::string("e\xCC\x81\0", 4), std::string("\xC3\xA9\0", 3)},
      // Not UTF-8 anywhere in the text: no part of it is normalised.
      {"stray byte", "e\xCC\x81\xFF", "e\xCC\x81\xFF"},
      {"surrogate", "e\xCC\x81\xED\xA0\x80", "e\xCC\x81\xED\xA0\x80"},
      {"overlong", "e\xCC\x81\xC0\xAF", "e\xCC\x81\xC0\xAF"},
  };
  for (const auto& c : cases) EXPECT_EQ(CanonicalText::composed(c.text), c.key) << c.what;
}

}  // namespace
}  // namespace pelk
