#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Sources/Realtime/OlderClient/ClientChannel.h"

namespace pelk::realtime::older::test {

// A channel as the socket client sees it, with its state set by the test and every call the
// client makes recorded. Used on the client's strand only (the tests run it on the main loop).
class RecordingChannel final : public ClientChannel {
 public:
  struct Pushed {
    std::string event;
    helpers::JSONObject payload;
    double timeout;
    bool operator==(const Pushed&) const = default;
  };

  explicit RecordingChannel(std::string topic, std::optional<std::string> joinRef = std::nullopt,
                            ChannelState state = ChannelState::closed)
      : topic_(std::move(topic)), joinRef_(std::move(joinRef)), state_(state) {}

  const std::string& topic() const override { return topic_; }
  ChannelState state() const override { return state_; }
  std::optional<std::string> joinRef() const override { return joinRef_; }
  bool joinedOnce() const override { return joinedOnce_; }
  std::vector<std::string> stateChangeRefs() const override { return stateChangeRefs_; }
  void trigger(const RealtimeMessage& message) override { triggered.push_back(message); }
  void setUserToken(const std::string& token) override { userToken = token; }
  std::shared_ptr<Push> push(const std::string& event, const helpers::JSONObject& payload, double timeout) override {
    pushed.push_back({event, payload, timeout});
    return nullptr;
  }
  std::shared_ptr<Push> unsubscribe(double timeout) override {
    unsubscribedWith.push_back(timeout);
    return nullptr;
  }

  std::string topic_;
  std::optional<std::string> joinRef_;
  ChannelState state_;
  bool joinedOnce_ = false;
  std::vector<std::string> stateChangeRefs_;

  std::vector<RealtimeMessage> triggered;
  std::optional<std::string> userToken;
  std::vector<Pushed> pushed;
  std::vector<double> unsubscribedWith;
};

}  // namespace pelk::realtime::older::test
