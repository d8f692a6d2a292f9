// The socket client's frames and channels: references, sending with the buffer for a socket that
// is down, routing of received frames, the channel registry and the access token.
#include "Sources/Realtime/OlderClient/RealtimeClient.h"

#include <algorithm>
#include <cstdio>

#include "Sources/Realtime/OlderClient/ChannelEvent.h"
#include "Sources/Realtime/OlderClient/RealtimeChannel.h"

namespace pelk::realtime::older {

namespace {

// Judges each sequence by its bits alone: the lead byte's high bits give its length (0xxxxxxx one
// byte, 110xxxxx two, 1110xxxx three, 11110xxx four), and each following byte must be 10xxxxxx.
// Any other lead byte, or a sequence cut off by the end, fails. For example "\xC3\xA9" passes and
// a lone "\xC3" fails.
bool isValidUTF8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || i + length > bytes.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(bytes[i + k]) >> 6) != 0x2) return false;
    }
    i += length;
  }
  return true;
}

}  // namespace

// fetch_add returns the count before this call, so adding 1 gives the count after it. With the
// counter at 4, the ref is "5". Each caller gets its own value because the increment is atomic.
std::string RealtimeClient::makeRef() {
  // Unsigned arithmetic wraps from the largest value to 0, as the counter should.
  return std::to_string(ref_.fetch_add(1, std::memory_order_relaxed) + 1);
}

void RealtimeClient::push(std::string topic, std::string event, helpers::JSONObject payload,
                          std::optional<std::string> ref, std::optional<std::string> joinRef) {
  // The arguments are moved into the task given to onStrand, which then calls pushNow with them;
  // push itself reads no client state.
  onStrand([topic = std::move(topic), event = std::move(event), payload = std::move(payload), ref = std::move(ref),
            joinRef = std::move(joinRef)](RealtimeClient& self) mutable {
    self.pushNow(std::move(topic), std::move(event), std::move(payload), std::move(ref), std::move(joinRef));
  });
}

// Sends at once when connected. Otherwise the frame is kept in sendBuffer_ under its ref until
// flushSendBuffer runs it or removeFromSendBuffer drops it.
void RealtimeClient::pushNow(std::string topic, std::string event, helpers::JSONObject payload,
                             std::optional<std::string> ref, std::optional<std::string> joinRef) {
  // The action holds the client weakly: a buffered frame must not keep it alive.
  auto action = [weak = weak_from_this(), topic = std::move(topic), event = std::move(event),
                 payload = std::move(payload), ref, joinRef = std::move(joinRef)] {
    if (auto self = weak.lock()) self->sendFrame(topic, event, payload, ref, joinRef);
  };
  if (isConnected()) {
    try {
      action();
    } catch (...) {
      // A frame that cannot be encoded is dropped; the socket carries on.
    }
    return;
  }
  // The action took a copy of ref rather than moving it, because this entry keeps its own copy as
  // the key that removeFromSendBuffer matches.
  sendBuffer_.push_back({std::move(ref), std::move(action)});
}

void RealtimeClient::sendFrame(const std::string& topic, const std::string& event, const helpers::JSONObject& payload,
                               const std::optional<std::string>& ref, const std::optional<std::string>& joinRef) {
  // The array is [join_ref, ref, topic, event, payload], with absent refs as JSON null, which is
  // the layout RealtimeMessage::fromArray reads back.
  helpers::JSONArray frame;
  frame.emplace_back(joinRef ? helpers::AnyJSON(*joinRef) : helpers::AnyJSON());
  frame.emplace_back(ref ? helpers::AnyJSON(*ref) : helpers::AnyJSON());
  frame.emplace_back(topic);
  frame.emplace_back(event);
  frame.emplace_back(payload);
  std::string data = settings().encode(helpers::AnyJSON(std::move(frame)));
  // When the encoded frame is not valid UTF-8, only "Sending " is logged.
  logItems("push", "Sending " + (isValidUTF8(data) ? data : std::string()));
  // With no connection_ the encoded frame goes nowhere.
  if (connection_) connection_->send(std::move(data));
}

void RealtimeClient::flushSendBuffer() {
  if (!isConnected() || sendBuffer_.empty()) return;
  // The buffer is moved out and cleared before any callback runs. A callback that buffers again
  // adds to the fresh sendBuffer_ and is not run again in this loop. The clear leaves the
  // moved-from vector known to be empty. Frames go out in the order they were buffered.
  auto frames = std::move(sendBuffer_);
  sendBuffer_.clear();
  for (auto& frame : frames) {
    try {
      frame.callback();
    } catch (...) {
      // As for a frame sent at once: dropped, the others still go.
    }
  }
}

void RealtimeClient::removeFromSendBuffer(std::string ref) {
  onStrand([ref = std::move(ref)](RealtimeClient& self) {
    // Frames buffered without a ref hold none, which never equals a string, so they are never
    // removed here. Every entry with an equal ref is removed.
    std::erase_if(self.sendBuffer_, [&](const BufferedFrame& frame) { return frame.ref == ref; });
  });
}

void RealtimeClient::onConnMessage(const std::string& rawMessage) {
  logItems("receive ", rawMessage);
  std::optional<RealtimeMessage> message;
  // Frames that fail to decode and frames that fromFrame rejects both end at the check below.
  if (auto decoded = settings().decode(rawMessage)) message = RealtimeMessage::fromFrame(*decoded);
  if (!message) {
    logItems("receive: Unable to parse JSON: " + rawMessage);
    return;
  }
  // The ref awaited for a heartbeat matches the reply, which proves the connection alive and
  // clears the wait.
  if (pendingHeartbeatRef_ && *pendingHeartbeatRef_ == message->ref) {
    pendingHeartbeatRef_.reset();
    connectionProvedAlive();
  }
  if (message->event == ChannelEvent::close) {
    std::fputs("Close Event Received\n", stdout);
    std::fflush(stdout);
  }

  // Chosen before the first delivery: a channel may join, leave or be removed while handling it.
  std::vector<std::shared_ptr<ClientChannel>> members;
  // The join reference is only compared for lifecycle events that carry one. Any other message
  // goes to every channel on the topic. For example, a reply tagged "7" is dropped by a channel
  // that has since rejoined as "9".
  const bool tiedToJoin = message->joinRef && ChannelEvent::isLifecycleEvent(message->event);
  for (const auto& channel : channels_) {
    if (channel->topic() != message->topic) continue;
    if (tiedToJoin && channel->joinRef() != message->joinRef) {
      // A reply or close of an earlier join of this channel: it would undo the current one.
      logItems("channel", "dropping outdated message", message->topic, message->event, message->rawPayload,
               message->joinRef);
      continue;
    }
    members.push_back(channel);
  }
  for (const auto& channel : members) channel->trigger(*message);
  // The socket's message callbacks get every parsed message after the channels, including one that
  // no channel took.
  StateChangeCallbacks::callAll(callbacks_.message, *message);
}

std::shared_ptr<RealtimeChannel> RealtimeClient::channel(const std::string& name, const RealtimeChannelOptions& options) {
  // The topic is "realtime:" plus the name, so "room1" becomes "realtime:room1". The channel is
  // returned before addChannel's task has put it in channels_.
  auto made = RealtimeChannel::make("realtime:" + name, options.params(), shared_from_this());
  addChannel(made);
  return made;
}

void RealtimeClient::addChannel(std::shared_ptr<ClientChannel> channel) {
  onStrand([channel = std::move(channel)](RealtimeClient& self) { self.channels_.push_back(channel); });
}

void RealtimeClient::removeChannel(std::shared_ptr<ClientChannel> channel) {
  onStrand([channel = std::move(channel)](RealtimeClient& self) { self.removeChannelNow(channel); });
}

void RealtimeClient::removeChannelNow(const std::shared_ptr<ClientChannel>& channel) {
  // The channel is first unsubscribed with a 10 s timeout, then its state-change callbacks are
  // removed, then it leaves the registry. Removing the last channel closes the socket with a
  // normal close.
  channel->unsubscribe(10.0);
  removeCallbacks(channel->stateChangeRefs());
  std::erase(channels_, channel);
  if (channels_.empty()) disconnectNow(CloseCode::normal, std::nullopt, nullptr);
}

void RealtimeClient::removeAllChannels() {
  onStrand([](RealtimeClient& self) {
    // Iterates a copy, because removeChannelNow erases from channels_.
    const auto members = self.channels_;
    for (const auto& channel : members) self.removeChannelNow(channel);
  });
}

void RealtimeClient::leaveOpenTopic(std::string topic, const ClientChannel* joining) {
  onStrand([topic = std::move(topic), joining](RealtimeClient& self) { self.leaveOpenTopicNow(topic, joining); });
}

// Unsubscribes at most one channel: the first other channel on the same topic that is joined or
// joining. The joining channel itself is skipped by address.
void RealtimeClient::leaveOpenTopicNow(const std::string& topic, const ClientChannel* joining) {
  for (const auto& channel : channels_) {
    const ChannelState state = channel->state();
    if (channel.get() == joining) continue;
    if (channel->topic() != topic || (state != ChannelState::joined && state != ChannelState::joining)) continue;
    logItems("transport", "leaving duplicate topic: [" + topic + "]");
    channel->unsubscribe(10.0);
    return;
  }
}

void RealtimeClient::setAuth(std::optional<std::string> token) {
  onStrand([token = std::move(token)](RealtimeClient& self) mutable { self.setAuthNow(std::move(token)); });
}

void RealtimeClient::setAuthNow(std::optional<std::string> token) {
  // A none token clears the stored one. Channels only get a token to store when one is given.
  accessToken_ = token;
  const auto members = channels_;
  for (const auto& channel : members) {
    if (token) channel->setUserToken(*token);
    // Only channels that have joined and are joined now are sent the new token; none is sent as
    // null.
    if (channel->joinedOnce() && channel->state() == ChannelState::joined) {
      helpers::JSONObject payload{{"access_token", token ? helpers::AnyJSON(*token) : helpers::AnyJSON()}};
      channel->push(std::string(ChannelEvent::accessToken), payload, 10.0);
    }
  }
}

}  // namespace pelk::realtime::older
