#pragma once

#include <string_view>

namespace pelk {

// The two text rules that the launch agent applies to what it reads (launchctl's output, the
// daemon's process-id file): bytes count as text only when they are well-formed UTF-8, and
// whitespace and line breaks are trimmed by Unicode's notion of them, not only ASCII's.
//
// Thread-safety: pure functions.
class UnicodeText {
 public:
  // `text` (valid UTF-8) without the whitespace and line breaks at either end: U+0009 to U+000D,
  // U+0020, U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
  static std::string_view trimmed(std::string_view text) noexcept;
};

}  // namespace pelk
