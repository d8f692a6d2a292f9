#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace pelk::realtime {

// One thing that happened on a websocket. `close` is the last event of a connection.
// Equality compares the case and its payload.
struct WebSocketEvent {
  enum class Kind { text, binary, close };

  static WebSocketEvent makeText(std::string text) { return {Kind::text, std::move(text), {}, std::nullopt, {}}; }
  static WebSocketEvent makeBinary(std::vector<std::uint8_t> data) { return {Kind::binary, {}, std::move(data), std::nullopt, {}}; }
  static WebSocketEvent makeClose(std::optional<int> code, std::string reason) {
    return {Kind::close, {}, {}, code, std::move(reason)};
  }

  bool isClose() const noexcept { return kind == Kind::close; }

  Kind kind = Kind::text;
  std::string text;                // text
  std::vector<std::uint8_t> data;  // binary
  std::optional<int> code;         // close
  std::string reason;              // close

  friend bool operator==(const WebSocketEvent&, const WebSocketEvent&) = default;
};

// For test failure messages.
inline std::ostream& operator<<(std::ostream& out, const WebSocketEvent& event) {
  switch (event.kind) {
    case WebSocketEvent::Kind::text:
      return out << "text(" << event.text << ")";
    case WebSocketEvent::Kind::binary:
      return out << "binary(" << event.data.size() << " bytes)";
    case WebSocketEvent::Kind::close:
      return out << "close(" << (event.code ? std::to_string(*event.code) : "nil") << ", " << event.reason << ")";
  }
  return out;
}

}  // namespace pelk::realtime
