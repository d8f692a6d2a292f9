#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Sources/Realtime/OlderClient/Defaults.h"
#include "Sources/Realtime/OlderClient/RealtimeChannel.h"
#include "Tests/Sources/Realtime/OlderClient/ClientFixture.h"

namespace pelk::realtime::older::test {

// What a subscribe callback heard, in order (copies share the list).
struct SubscribeLog {
  using Entry = std::pair<RealtimeSubscribeStates, std::optional<std::string>>;
  std::shared_ptr<std::vector<Entry>> entries = std::make_shared<std::vector<Entry>>();

  RealtimeChannel::SubscribeCallback callback() const {
    return [entries = entries](RealtimeSubscribeStates state, std::optional<RealtimeError> error) {
      entries->emplace_back(state, error ? error->errorDescription() : std::nullopt);
    };
  }
  const std::vector<Entry>& seen() const { return *entries; }
};

// A channel "room" of a client over in-memory connections on the manual clock; the test plays
// the server with the frames it reads and sends.
class ChannelTest : public ClientTest {
 protected:
  // The frames the current connection carried, decoded.
  std::vector<RealtimeMessage> frames() const {
    std::vector<RealtimeMessage> decoded;
    for (const auto& text : transports.last()->sent()) {
      auto value = Defaults::decode(text);
      if (!value) continue;
      if (auto message = RealtimeMessage::fromFrame(*value)) decoded.push_back(std::move(*message));
    }
    return decoded;
  }
  std::vector<RealtimeMessage> framesOf(std::string_view event) const {
    std::vector<RealtimeMessage> found;
    for (auto& message : frames()) {
      if (message.event == event) found.push_back(message);
    }
    return found;
  }
  // The last frame of `event`; a test failure when there is none.
  RealtimeMessage lastFrame(std::string_view event) const {
    auto found = framesOf(event);
    if (found.empty()) {
      ADD_FAILURE() << "no " << event << " frame was sent";
      return {};
    }
    return found.back();
  }

  // The server's frame [joinRef, ref, topic, event, payload].
  void serverSends(std::optional<std::string> joinRef, std::optional<std::string> ref, std::string event,
                   helpers::JSONObject payload, std::string topic = "realtime:room") {
    helpers::JSONArray frame{joinRef ? helpers::AnyJSON(*joinRef) : helpers::AnyJSON(),
                             ref ? helpers::AnyJSON(*ref) : helpers::AnyJSON(), helpers::AnyJSON(std::move(topic)),
                             helpers::AnyJSON(std::move(event)), helpers::AnyJSON(std::move(payload))};
    transports.last()->receive(Defaults::encode(helpers::AnyJSON(std::move(frame))));
  }
  // The server's reply to `to`.
  void reply(const RealtimeMessage& to, std::string status, helpers::JSONObject response = {}) {
    serverSends(to.joinRef, to.ref, "phx_reply",
                helpers::JSONObject{{"status", std::move(status)}, {"response", helpers::AnyJSON(std::move(response))}},
                to.topic);
  }

  // Opens the socket, subscribes "room" and lets the server confirm the join.
  core::awaitable<void> joinRoom(RealtimeChannel::SubscribeCallback callback = nullptr,
                                 RealtimeChannelOptions options = {}) {
    co_await open();
    channel = client->channel("room", options);
    channel->subscribe(std::nullopt, std::move(callback));
    co_await settle();
    reply(lastFrame("phx_join"), "ok");
    co_await settle();
  }

  std::shared_ptr<RealtimeChannel> channel;
};

}  // namespace pelk::realtime::older::test
