#pragma once

#include <string_view>

namespace pelk::http_types {

// The token characters of HTTP semantics: ASCII letters and digits and fifteen marks. Field names
// and request methods are made of them; no space, colon or byte of 0x80 and above is one.
constexpr bool isTokenCharacter(unsigned char c) noexcept {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
      return true;
    default:
      return false;
  }
}

constexpr bool isToken(std::string_view text) noexcept {
  if (text.empty()) return false;
  for (const char c : text) {
    if (!isTokenCharacter(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

}  // namespace pelk::http_types
