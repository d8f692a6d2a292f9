#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pelk::core {

// Strict UTF-8, by hand: the standard library has no validator, and GLib's refuses NUL, which is
// valid text. Overlong forms, surrogates (U+D800...U+DFFF) and anything above U+10FFFF are
// ill-formed.

// The length of the well-formed sequence that starts `bytes` (1 for an ASCII byte, NUL included),
// or 0 when `bytes` is empty or does not start with one.
constexpr std::size_t utf8SequenceLength(std::string_view bytes) noexcept {
  if (bytes.empty()) return 0;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (bytes.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

constexpr bool isValidUTF8(std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    const std::size_t length = utf8SequenceLength(bytes);
    if (length == 0) return false;
    bytes.remove_prefix(length);
  }
  return true;
}

// True when no byte is 0x80 or above.
bool isASCII(std::string_view bytes) noexcept;

// Decodes the scalar at `position` and advances past it. Ill-formed input yields U+FFFD and
// advances over the maximal ill-formed subsequence (what Unicode recommends, and what the
// platform's decoding does).
char32_t nextScalar(std::string_view bytes, std::size_t& position) noexcept;

// Appends the UTF-8 form of one Unicode scalar.
void appendUTF8(std::string& out, char32_t scalar);

// `bytes` read as UTF-8; every maximal ill-formed subsequence becomes one U+FFFD.
std::string repairedUTF8(std::string_view bytes);

}  // namespace pelk::core
