#pragma once

#include <memory>

#include "Sources/Helpers/LibraryLogger.h"
#include "Sources/Realtime/RealtimeChannelConfig.h"
#include "Sources/Realtime/RealtimeClientProtocol.h"

namespace pelk::realtime {

// What a push uses of the channel that sent it. A push holds its channel through this interface,
// weakly, so a push still waiting for its reply never keeps a released channel alive.
class RealtimeChannelProtocol {
 public:
  virtual ~RealtimeChannelProtocol() = default;

  // The channel's client; none once the client is gone. Any thread.
  virtual std::shared_ptr<RealtimeClientProtocol> socket() const = 0;
  // Main executor only.
  virtual const RealtimeChannelConfig& config() const = 0;
  virtual const std::shared_ptr<const helpers::LibraryLogger>& logger() const = 0;
};

}  // namespace pelk::realtime
