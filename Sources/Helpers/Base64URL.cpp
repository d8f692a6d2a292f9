/*
 * Converts bytes to and from Base64 text with the URL-safe alphabet. Encoding turns each three
 * bytes into four characters and writes no padding. Decoding accepts both alphabets, skips other
 * characters and checks that the final partial group matches the padding implied by the length.
 */
#include "Sources/Helpers/Base64URL.h"

#include <array>
#include <cstdint>

namespace pelk::helpers {

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Every byte outside the alphabet maps to -1, which decode skips; '=' is handled before any
// lookup.
constexpr std::array<std::int8_t, 256> decodingTable() {
  std::array<std::int8_t, 256> table{};
  for (auto& entry : table) entry = -1;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  // The standard alphabet's two characters, which decoding maps the URL ones onto first.
  table['+'] = 62;
  table['/'] = 63;
  return table;
}

constexpr auto table = decodingTable();

}  // namespace

std::string Base64URL::encode(std::string_view bytes) {
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Each three bytes form a 24-bit group split into four 6-bit indices, most significant first.
    const std::uint32_t group = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    text += alphabet[(group >> 18) & 63];
    text += alphabet[(group >> 12) & 63];
    text += alphabet[(group >> 6) & 63];
    text += alphabet[group & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // Example: the single byte 0x4D gives group 0x4D0000, indices 19 and 16, so "TQ", with no
    // padding.
    std::uint32_t group = data[i] << 16;
    if (rest == 2) group |= data[i + 1] << 8;
    text += alphabet[(group >> 18) & 63];
    text += alphabet[(group >> 12) & 63];
    if (rest == 2) text += alphabet[(group >> 6) & 63];
  }
  return text;
}

std::optional<std::string> Base64URL::decode(std::string_view text) {
  // The padding that makes the whole text (skipped characters included) a multiple of four.
  const std::size_t padding = (4 - text.size() % 4) % 4;
  std::string bytes;
  bytes.reserve(text.size() / 4 * 3 + 3);
  std::uint32_t group = 0;
  std::size_t inGroup = 0;
  std::size_t pads = padding;
  bool ended = false;  // padding seen: only padding may follow
  // An '=' counts as padding and ends the data; any alphabet character after it makes the text
  // invalid.
  for (const char c : text) {
    if (c == '=') {
      ended = true;
      ++pads;
      continue;
    }
    const std::int8_t value = table[static_cast<unsigned char>(c)];
    if (value < 0) continue;
    if (ended) return std::nullopt;
    group = (group << 6) | static_cast<std::uint32_t>(value);
    if (++inGroup == 4) {
      bytes += static_cast<char>((group >> 16) & 0xFF);
      bytes += static_cast<char>((group >> 8) & 0xFF);
      bytes += static_cast<char>(group & 0xFF);
      group = 0;
      inGroup = 0;
    }
  }
  // A final group of two or three characters must be completed by exactly as much padding.
  switch (inGroup) {
    case 0:
      if (pads != 0) return std::nullopt;
      break;
    // Example: "TQ" has length 2, so two pads are implied; group 19*64+16 = 0x4D0, and shifting
    // out the four filler bits gives byte 0x4D.
    case 2:
      if (pads != 2) return std::nullopt;
      bytes += static_cast<char>((group >> 4) & 0xFF);
      break;
    case 3:
      if (pads != 1) return std::nullopt;
      bytes += static_cast<char>((group >> 10) & 0xFF);
      bytes += static_cast<char>((group >> 2) & 0xFF);
      break;
    // A single leftover character carries only 6 bits, not enough for a byte, so it is refused.
    default:
      return std::nullopt;
  }
  return bytes;
}

}  // namespace pelk::helpers
