#pragma once

#include <boost/system/error_code.hpp>

#include <optional>
#include <string>

#include "Platform/Core/URLResponse.h"

namespace pelk::realtime::older {

// What a channel transport reports about its connection. A transport calls these on the context
// it was given, one at a time and never from inside its own connect, disconnect or send, so a
// delegate may call back into the transport (or drop it) from any of them.
//
// A connection reports `onOpen` at most once, then any number of `onMessage`; it ends with
// `onClose`, which an `onError` precedes when the connection failed (close code 999 then).
class ChannelTransportDelegate {
 public:
  virtual ~ChannelTransportDelegate() = default;

  // The upgrade was accepted; `response` describes the upgrade's reply when the transport knows it.
  virtual void onOpen(std::optional<core::URLResponse> response) = 0;
  // The connection could not be opened or broke; `response` is the reply that refused it, if any.
  virtual void onError(boost::system::error_code error, std::optional<core::URLResponse> response) = 0;
  // One text frame as received.
  virtual void onMessage(std::string message) = 0;
  // The connection is over: the peer's close code and reason (absent when it sent none), or 999
  // with the error's description after a failure.
  virtual void onClose(int code, std::optional<std::string> reason) = 0;
};

}  // namespace pelk::realtime::older
