/*
 * Parses one page message after a cheap scan that counts bracket depth outside strings, so text
 * nested beyond maxDepth never reaches the JSON parser.
 */
#include "Pelk/Workspace/BridgeMessage.h"

#include <utility>

namespace pelk {

namespace {

// Whether the JSON text nests arrays and objects deeper than `limit`.
bool nestsDeeperThan(std::string_view text, int limit) {
  int depth = 0;
  bool inString = false;
  bool escaped = false;
  for (const char c : text) {
    if (inString) {
      // Inside a string a backslash hides the next character, so an escaped quote does not end the
      // string and brackets in strings never count.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if (c == ']' || c == '}') {
      // Closing brackets are not matched against openers; malformed text is left for the parser to
      // reject.
      --depth;
    }
  }
  return false;
}

}  // namespace

std::optional<BridgeMessage> BridgeMessage::parse(std::string_view body) {
  if (nestsDeeperThan(body, maxDepth)) return std::nullopt;
  // Parses without exceptions: invalid text gives a discarded value instead of throwing.
  nlohmann::json message = nlohmann::json::parse(body, nullptr, false);
  if (message.is_discarded() || !message.is_object() || message.empty()) return std::nullopt;
  const auto type = message.find("type");
  if (type == message.end() || !type->is_string()) return std::nullopt;
  BridgeMessage result{.type = type->get<std::string>()};
  if (const auto found = message.find("payload"); found != message.end() && found->is_object()) {
    result.payload = std::move(*found);
  }
  return result;
}

}  // namespace pelk
