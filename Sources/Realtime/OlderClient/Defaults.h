#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Core/Asio.h"
#include "Platform/Core/Duration.h"
#include "Sources/Helpers/AnyJSON.h"

namespace pelk::realtime::older {

// What the older client and its channels take when their caller gives nothing: the protocol
// version, time-outs, back-off steps, frame coding and the queue heartbeats fire on. A namespace
// of constants and pure functions: it has no instances and holds no state.
//
// Thread-safety: everything may be used from any thread.
struct Defaults {
  Defaults() = delete;

  // Sent as the query item "vsn" of the socket URL; it asks the server for the array form.
  static constexpr std::string_view vsn = "2.0.0";
  // Seconds: a socket client's time-out, which its channels' pushes adopt.
  static constexpr double timeoutInterval = 10.0;
  // Seconds between heartbeats, the first one interval after the socket opens.
  static constexpr double heartbeatInterval = 30.0;
  // The slack a heartbeat timer is granted. The shared clock wakes sleepers on time, so it is
  // carried for the timer's callers and does not move a beat.
  static constexpr core::Duration heartbeatLeeway = std::chrono::milliseconds(10);

  // Seconds before socket reconnect attempt `tries` (counted from 1): 0.01, 0.05, 0.1, 0.15,
  // 0.2, 0.25, 0.5, 1, 2, then 5 for every later attempt. The first steps are short so that a
  // dropped socket comes straight back; the cap keeps a dead server from being hammered.
  static double reconnectSteppedBackOff(int tries) noexcept;
  // Seconds before channel rejoin attempt `tries` (counted from 1): 1, 2, 5, then 10.
  static double rejoinSteppedBackOff(int tries) noexcept;
  // Callers count from 1; an attempt number below 1 is taken as the first attempt rather than
  // read outside the table.

  // The frame's JSON text, compact. Payloads hold JSON values only, so this fails only for a
  // non-finite number (core::EncodingError), which is the caller's programming error.
  static std::string encode(const helpers::AnyJSON& value);
  // The JSON array or object in `data`; none for anything else (text that is not JSON, a bare
  // string, number, boolean or null at the top). Reports nothing: the caller logs and drops.
  static std::optional<helpers::AnyJSON> decode(std::string_view data);

  // The one serial queue every heartbeat timer of the older client fires on, unless its owner
  // gives another: a strand over the global executor, made on first use and never destroyed
  // (pool threads may still run its jobs while the process exits). Copies are the same strand.
  static core::asio::any_io_executor heartbeatQueue();
};

}  // namespace pelk::realtime::older
