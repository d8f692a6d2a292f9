#pragma once

#include <string>
#include <string_view>

namespace pelk {

// Text as the sync configuration compares it: two canonically equivalent spellings of one name
// (a precomposed "é" and "e" plus a combining accent) are one team or project. The composed
// (NFC) form is the comparison key, and its bytes order names by Unicode scalar value, which is
// the order the configuration file is written in.
//
// Thread-safety: pure functions, safe from any thread.
class CanonicalText {
 public:
  // The NFC form of `text`; text that is not valid UTF-8 (core::isValidUTF8) is returned
  // as it is (it has no canonical form, and the whole string still has to be a usable key).
  static std::string composed(std::string_view text);
};

}  // namespace pelk
