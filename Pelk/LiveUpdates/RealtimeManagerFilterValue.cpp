// Which organisation and account ids may go into the channels' row filters. The filter is the
// column, "=eq." and the value as it is, and the service reads "," "(" ")" as list syntax, so an
// id from the page or a token holding them could change what a channel receives.

#include <cstdint>
#include <optional>
#include <string_view>

#include "Pelk/LiveUpdates/RealtimeManager.h"

namespace pelk {

namespace {

// The code point starting at `text[i]`, advancing `i`; none for a malformed, overlong or
// surrogate sequence.
std::optional<char32_t> nextCodePoint(std::string_view text, std::size_t& i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  int length = 0;
  char32_t point = 0;
  if (lead < 0x80) {
    ++i;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2;
    point = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    point = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    point = lead & 0x07;
  } else {
    return std::nullopt;
  }
  if (text.size() - i < static_cast<std::size_t>(length)) return std::nullopt;
  for (int k = 1; k < length; ++k) {
    const auto continuation = static_cast<unsigned char>(text[i + k]);
    if ((continuation & 0xC0) != 0x80) return std::nullopt;
    point = (point << 6) | (continuation & 0x3F);
  }
  static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (point < smallest[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return std::nullopt;
  i += static_cast<std::size_t>(length);
  return point;
}

bool isWhiteSpace(char32_t point) {
  switch (point) {
    case 0x20: case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F:
    case 0x3000: case 0xFEFF:
      return true;
    default:
      return point >= 0x2000 && point <= 0x200A;
  }
}

bool isControl(char32_t point) { return point < 0x20 || (point >= 0x7F && point <= 0x9F); }

}  // namespace

bool RealtimeManager::isUsableFilterValue(std::string_view id) {
  if (id.empty()) return false;
  std::size_t i = 0;
  while (i < id.size()) {
    const auto point = nextCodePoint(id, i);
    if (!point) return false;
    if (*point == ',' || *point == '(' || *point == ')') return false;
    if (isWhiteSpace(*point) || isControl(*point)) return false;
  }
  return true;
}

}  // namespace pelk
