// The account id read out of the access token, with a Base64 decoder of our own: GLib's skips
// characters outside the alphabet, and the token's payload must decode exactly or not at all.

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Pelk/LiveUpdates/RealtimeManager.h"

namespace pelk {

namespace {

constexpr std::int8_t notBase64 = -1;

constexpr std::array<std::int8_t, 256> makeBase64Values() {
  std::array<std::int8_t, 256> values{};
  for (auto& value : values) value = notBase64;
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    values[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  }
  return values;
}

constexpr std::array<std::int8_t, 256> base64Values = makeBase64Values();

// Standard Base64 (RFC 4648) with no options: the length a multiple of 4, at most two "=" and
// only at the end, every other character of the alphabet. White space fails too.
std::optional<std::string> decodeStrictBase64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') {
    padding = 1;
    if (text.size() >= 2 && text[text.size() - 2] == '=') padding = 2;
  }
  const std::string_view digits = text.substr(0, text.size() - padding);
  std::string bytes;
  bytes.reserve(digits.size() / 4 * 3 + 2);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (const char character : digits) {
    const std::int8_t value = base64Values[static_cast<unsigned char>(character)];
    if (value == notBase64) return std::nullopt;
    buffer = (buffer << 6) | static_cast<std::uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  // The last group must leave at least one whole byte: "x===" is not Base64.
  if (padding > 0 && digits.size() % 4 == 1) return std::nullopt;
  return bytes;
}

}  // namespace

std::optional<std::string> RealtimeManager::accountIdFromToken(std::string_view token) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (start <= token.size()) {
    const std::size_t end = token.find('.', start);
    const std::size_t stop = end == std::string_view::npos ? token.size() : end;
    if (stop > start) pieces.push_back(token.substr(start, stop - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (pieces.size() < 2) return std::nullopt;

  std::string payload(pieces[1]);
  for (char& character : payload) {
    if (character == '-') character = '+';
  }
  for (char& character : payload) {
    if (character == '_') character = '/';
  }
  while (payload.size() % 4 != 0) payload.push_back('=');

  const auto bytes = decodeStrictBase64(payload);
  if (!bytes) return std::nullopt;
  const auto json = nlohmann::json::parse(*bytes, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  const auto claim = json.find("account_id");
  if (claim == json.end() || !claim->is_string()) return std::nullopt;
  return claim->get<std::string>();
}

}  // namespace pelk
