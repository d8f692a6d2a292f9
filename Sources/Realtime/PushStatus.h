#pragma once

#include <optional>
#include <string_view>

namespace pelk::realtime {

// The outcome a server reply reports for one push, shared by both generations of the client.
enum class PushStatus { ok, error, timeout };

// "ok", "error", "timeout".
std::string_view toString(PushStatus status) noexcept;
// Exact, case-sensitive: "OK" is no status.
std::optional<PushStatus> pushStatusFromString(std::string_view text) noexcept;

}  // namespace pelk::realtime
