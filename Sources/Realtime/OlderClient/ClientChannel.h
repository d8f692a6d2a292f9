#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Sources/Helpers/AnyJSON.h"
#include "Sources/Realtime/OlderClient/ChannelState.h"
#include "Sources/Realtime/OlderClient/RealtimeMessage.h"

namespace pelk::realtime::older {

class Push;

// What the socket client needs of a channel registered on it: enough to route frames to it, to
// tell it the socket failed, to hand it a new access token and to make it leave. The channel
// class implements it; tests put a recording channel in its place.
//
// Thread-safety: the client calls every member on its own strand (RealtimeClient::executor()),
// which is also where the channel keeps its state.
class ClientChannel {
 public:
  virtual ~ClientChannel() = default;

  // "realtime:" and the channel's name.
  virtual const std::string& topic() const = 0;
  virtual ChannelState state() const = 0;
  // The ref of the channel's current join push; none before its first join.
  virtual std::optional<std::string> joinRef() const = 0;
  virtual bool joinedOnce() const = 0;
  // The refs of the callbacks the channel registered on the client, removed with the channel.
  virtual std::vector<std::string> stateChangeRefs() const = 0;

  // Delivers one frame of the channel's topic (a server frame or the client's own "phx_error").
  virtual void trigger(const RealtimeMessage& message) = 0;
  // Sets the join parameter "user_token", so that the next join carries it.
  virtual void setUserToken(const std::string& token) = 0;
  // Sends `event` with `payload` on the channel, waiting `timeout` seconds for its reply; the
  // push that waits for it (none from a channel that keeps no pushes).
  virtual std::shared_ptr<Push> push(const std::string& event, const helpers::JSONObject& payload, double timeout) = 0;
  // Leaves the channel, waiting `timeout` seconds for the server's reply; the client does not
  // wait for the returned leave push.
  virtual std::shared_ptr<Push> unsubscribe(double timeout) = 0;
};

}  // namespace pelk::realtime::older
