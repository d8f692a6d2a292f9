#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "Sources/Realtime/OlderClient/ChannelTransportDelegate.h"
#include "Sources/Realtime/OlderClient/ChannelTransportReadyState.h"

namespace pelk::realtime::older {

// One websocket connection of the older socket client, behind an interface so that tests can put
// an in-memory connection in its place. The client makes a transport for every connect, sets
// itself as the delegate and learns everything else from the delegate's events.
//
// The transport holds its delegate strongly; whoever sets it breaks the cycle by clearing the
// delegate when done with the connection.
class ChannelTransport {
 public:
  using Headers = std::map<std::string, std::string>;

  virtual ~ChannelTransport() = default;

  virtual ChannelTransportReadyState readyState() const = 0;
  virtual std::shared_ptr<ChannelTransportDelegate> delegate() const = 0;
  virtual void setDelegate(std::shared_ptr<ChannelTransportDelegate> delegate) = 0;

  // Opens the connection, sending `headers` with the upgrade request.
  virtual void connect(const Headers& headers) = 0;
  // Closes the connection with a close code and an optional reason.
  virtual void disconnect(int code, std::optional<std::string> reason) = 0;
  // Sends `data`, which must be UTF-8 text, as one text frame.
  virtual void send(std::string data) = 0;
};

}  // namespace pelk::realtime::older
