#include "Pelk/Sync/ConfigString.h"

#include <optional>

namespace pelk {
namespace {

constexpr char hexDigits[] = "0123456789ABCDEF";

std::optional<char> shortEscapeFor(unsigned char character) {
  switch (character) {
    case '\b':
      return 'b';
    case '\t':
      return 't';
    case '\n':
      return 'n';
    case '\f':
      return 'f';
    case '\r':
      return 'r';
    default:
      return std::nullopt;
  }
}

std::optional<char> controlForShortEscape(char letter) {
  switch (letter) {
    case 'b':
      return '\b';
    case 't':
      return '\t';
    case 'n':
      return '\n';
    case 'f':
      return '\f';
    case 'r':
      return '\r';
    case '"':
      return '"';
    case '\\':
      return '\\';
    default:
      return std::nullopt;
  }
}

bool isControl(unsigned char character) { return character < 0x20 || character == 0x7F; }

// Reads the digits as one big-endian hex number in either case, so "00e9" gives 0xE9. One non-hex
// character empties the whole result; it is called with four or eight digits, which fit in 32
// bits.
std::optional<char32_t> hexValue(std::string_view digits) {
  char32_t value = 0;
  for (const char digit : digits) {
    value <<= 4;
    if (digit >= '0' && digit <= '9') {
      value |= static_cast<char32_t>(digit - '0');
    } else if (digit >= 'a' && digit <= 'f') {
      value |= static_cast<char32_t>(digit - 'a' + 10);
    } else if (digit >= 'A' && digit <= 'F') {
      value |= static_cast<char32_t>(digit - 'A' + 10);
    } else {
      return std::nullopt;
    }
  }
  return value;
}

bool isScalarValue(char32_t value) { return value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF); }

// Encodes a scalar value in one to four bytes; U+00E9 gives 0xC3 0xA9.
void appendUTF8(std::string& out, char32_t value) {
  if (value < 0x80) {
    out += static_cast<char>(value);
  } else if (value < 0x800) {
    out += static_cast<char>(0xC0 | (value >> 6));
    out += static_cast<char>(0x80 | (value & 0x3F));
  } else if (value < 0x10000) {
    out += static_cast<char>(0xE0 | (value >> 12));
    out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (value & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (value >> 18));
    out += static_cast<char>(0x80 | ((value >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (value & 0x3F));
  }
}

}  // namespace

std::string ConfigString::quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (const char character : text) {
    const auto byte = static_cast<unsigned char>(character);
    if (character == '\\' || character == '"') {
      out += '\\';
      out += character;
    } else if (!isControl(byte)) {
      out += character;
    } else if (const auto letter = shortEscapeFor(byte)) {
      out += '\\';
      out += *letter;
    } else {
      out += "\\u00";
      out += hexDigits[byte >> 4];
      out += hexDigits[byte & 0xF];
    }
  }
  out += '"';
  return out;
}

std::string ConfigString::unquoted(std::string_view value) {
  // A value that is too short or not framed by quotes at both ends, such as a lone " or a bare
  // true, comes back unchanged.
  if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::string(value);
  const std::string_view inner = value.substr(1, value.size() - 2);
  std::string out;
  out.reserve(inner.size());
  for (std::size_t at = 0; at < inner.size(); ++at) {
    if (inner[at] != '\\' || at + 1 == inner.size()) {
      out += inner[at];
      continue;
    }
    const char letter = inner[at + 1];
    if (const auto control = controlForShortEscape(letter)) {
      out += *control;
      ++at;
      continue;
    }
    const std::size_t digits = letter == 'u' ? 4 : letter == 'U' ? 8 : 0;
    if (digits != 0 && at + 2 + digits <= inner.size()) {
      const auto scalar = hexValue(inner.substr(at + 2, digits));
      if (scalar && isScalarValue(*scalar)) {
        appendUTF8(out, *scalar);
        at += 1 + digits;
        continue;
      }
    }
    out += inner[at];  // not an escape this reader knows: the backslash stays
  }
  return out;
}

}  // namespace pelk
