#pragma once

#include <optional>

namespace pelk::realtime::older {

// The close codes the socket client closes its connection with. The raw values are the codes on
// the wire, except `abnormal`, which no peer sends: a transport reports it for a connection that
// failed rather than closed.
enum class CloseCode { abnormal = 999, normal = 1000, goingAway = 1001 };

constexpr int rawValue(CloseCode code) noexcept { return static_cast<int>(code); }

// 999, 1000 or 1001; none for any other code.
constexpr std::optional<CloseCode> closeCodeFromRaw(int raw) noexcept {
  if (raw >= rawValue(CloseCode::abnormal) && raw <= rawValue(CloseCode::goingAway)) return static_cast<CloseCode>(raw);
  return std::nullopt;
}

}  // namespace pelk::realtime::older
