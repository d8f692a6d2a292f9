#pragma once

#include <string_view>

namespace pelk::realtime::older {

// Why the socket last closed, which decides whether the client reconnects on its own.
enum class CloseStatus { unknown, clean, abnormal, temporary };

// 999 is `abnormal`, 1001 (going away) `temporary`, every other code `clean`.
CloseStatus closeStatusFromCode(int code) noexcept;
// A close nobody asked for (`unknown`) or a failed connection (`abnormal`) is retried; a close
// the caller or the server meant is not.
bool shouldReconnect(CloseStatus status) noexcept;
// The status after the transport reported `code`: once the client forced an abnormal close, the
// ordinary close code that follows must not make it look meant.
CloseStatus updatedCloseStatus(CloseStatus current, int code) noexcept;

std::string_view toString(CloseStatus status) noexcept;

}  // namespace pelk::realtime::older
