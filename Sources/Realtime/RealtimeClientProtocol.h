#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Platform/Core/Asio.h"
#include "Platform/Core/URL.h"
#include "Sources/Helpers/HTTPClientType.h"
#include "Sources/Realtime/RealtimeClientOptions.h"
#include "Sources/Realtime/RealtimeClientStatus.h"
#include "Sources/Realtime/RealtimeMessageV2.h"

namespace pelk::realtime {

class RealtimeChannelV2;

// What a channel uses of its client. A channel holds its client through this interface, weakly:
// the client owns its channels, so a strong hold back would keep both alive for ever.
//
// Thread-safety: every member may be called from any thread.
class RealtimeClientProtocol {
 public:
  virtual ~RealtimeClientProtocol() = default;

  virtual RealtimeClientStatus status() const = 0;
  virtual const RealtimeClientOptions& options() const = 0;
  // Returns once the client is connected (or the connection attempt is given up by a disconnect).
  virtual core::awaitable<void> connect() = 0;
  // Sends now when connected, else keeps the message until the next connection opens.
  virtual void push(RealtimeMessageV2 message) = 0;
  // The next reference, as decimal text.
  virtual std::string makeRef() = 0;
  // Takes this channel (the very object, not another under its topic) out of the registry.
  virtual void _remove(const RealtimeChannelV2& channel) = 0;
  // The token last handed to the channels.
  virtual std::optional<std::string> accessToken() const = 0;
  // For broadcasts over HTTP.
  virtual const core::URL& url() const = 0;
  virtual const std::optional<std::string>& apikey() const = 0;
  virtual std::shared_ptr<helpers::HTTPClientType> http() const = 0;
};

}  // namespace pelk::realtime
