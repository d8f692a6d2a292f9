#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace pelk {

// One message the page posts to the native bridge: {"type": "...", "payload": {...}}.
//
// parse takes the message's JSON text and gives nothing when it is malformed: not JSON, not a
// non-empty object, no text "type", or arrays and objects nested deeper than maxDepth (looked at
// before parsing, so a hostile page cannot make the parser or the value's destruction recurse
// without end). A "payload" that is not an object counts as none; other members are ignored.
//
// Thread-safety: a plain value; parse is a pure function.
struct BridgeMessage {
  static constexpr int maxDepth = 64;

  std::string type;
  std::optional<nlohmann::json> payload;  // an object when present

  static std::optional<BridgeMessage> parse(std::string_view body);

  friend bool operator==(const BridgeMessage&, const BridgeMessage&) = default;
};

}  // namespace pelk
