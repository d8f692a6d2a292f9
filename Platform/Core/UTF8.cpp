/*
 * Reads and repairs UTF-8 byte by byte. nextScalar() decodes one scalar using the same lead-byte
 * ranges as utf8SequenceLength(), yielding U+FFFD after a maximal ill-formed subpart.
 * repairedUTF8() walks a string with it, copying well-formed sequences as they are and writing
 * U+FFFD for each bad run, and appendUTF8() encodes one scalar.
 */
#include "Platform/Core/UTF8.h"

namespace pelk::core {

namespace {

constexpr char32_t replacementCharacter = 0xFFFD;

}  // namespace

bool isASCII(std::string_view bytes) noexcept {
  for (const char c : bytes) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

char32_t nextScalar(std::string_view bytes, std::size_t& position) noexcept {
  const auto byteAt = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  // Requires position < bytes.size(); the lead byte is read without a bounds check.
  const unsigned char lead = byteAt(position);
  if (lead < 0x80) {
    ++position;
    return lead;
  }
  std::size_t length = 0;
  unsigned char secondLow = 0x80;
  unsigned char secondHigh = 0xBF;
  char32_t scalar = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    scalar = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    scalar = lead & 0x0F;
    // Narrowed second-byte bounds refuse overlong forms (E0, F0), surrogates (ED) and scalars
    // above U+10FFFF (F4).
    if (lead == 0xE0) secondLow = 0xA0;
    if (lead == 0xED) secondHigh = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    scalar = lead & 0x07;
    if (lead == 0xF0) secondLow = 0x90;
    if (lead == 0xF4) secondHigh = 0x8F;
  } else {
    // C0, C1, F5 to FF and stray continuation bytes each count as one ill-formed byte.
    ++position;
    return replacementCharacter;
  }
  std::size_t consumed = 1;
  for (; consumed < length; ++consumed) {
    const std::size_t i = position + consumed;
    // On a truncated or out-of-range byte, consumed counts only the lead and the valid
    // continuations, e.g. E2 82 41 advances by 2 and returns U+FFFD, leaving "A" for the next
    // call.
    if (i >= bytes.size()) break;
    const unsigned char next = byteAt(i);
    const unsigned char low = consumed == 1 ? secondLow : 0x80;
    const unsigned char high = consumed == 1 ? secondHigh : 0xBF;
    if (next < low || next > high) break;
    scalar = (scalar << 6) | (next & 0x3F);
  }
  position += consumed;
  return consumed == length ? scalar : replacementCharacter;
}

void appendUTF8(std::string& out, char32_t scalar) {
  if (scalar < 0x80) {
    out += static_cast<char>(scalar);
  } else if (scalar < 0x800) {
    out += static_cast<char>(0xC0 | (scalar >> 6));
    out += static_cast<char>(0x80 | (scalar & 0x3F));
  } else if (scalar < 0x10000) {
    // Example: U+20AC is below 0x10000 and becomes E2 82 AC.
    out += static_cast<char>(0xE0 | (scalar >> 12));
    out += static_cast<char>(0x80 | ((scalar >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (scalar & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (scalar >> 18));
    out += static_cast<char>(0x80 | ((scalar >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((scalar >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (scalar & 0x3F));
  }
}

std::string repairedUTF8(std::string_view bytes) {
  // Pure ASCII is already valid and is copied without decoding.
  if (isASCII(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 2);
  std::size_t position = 0;
  while (position < bytes.size()) {
    const std::size_t start = position;
    const char32_t scalar = nextScalar(bytes, position);
    if (scalar == replacementCharacter) {
      appendUTF8(out, scalar);
    } else {
      // Well-formed sequences are copied byte for byte rather than re-encoded.
      out.append(bytes.substr(start, position - start));
    }
  }
  return out;
}

}  // namespace pelk::core
