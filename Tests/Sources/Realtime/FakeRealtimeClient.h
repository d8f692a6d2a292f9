#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Sources/Realtime/RealtimeChannelV2.h"
#include "Sources/Realtime/RealtimeClientProtocol.h"

namespace pelk::realtime::test {

// A client for channel tests: records what channels push and remove, and lets the test set the
// status, options, token and HTTP client. Channels made with channel() hold it weakly, as the
// real client's do.
//
// Thread-safety: every member may be called from any thread.
class FakeRealtimeClient final : public RealtimeClientProtocol, public std::enable_shared_from_this<FakeRealtimeClient> {
 public:
  // `url`: where broadcasts over HTTP go (by default a closed port on 127.0.0.1).
  explicit FakeRealtimeClient(RealtimeClientOptions options = {}, std::optional<core::URL> url = std::nullopt);

  // A channel on "realtime:<name>" held by this client.
  std::shared_ptr<RealtimeChannelV2> channel(const std::string& name, RealtimeChannelConfig config = {});

  RealtimeClientStatus status() const override;
  const RealtimeClientOptions& options() const override { return options_; }
  // Counts the call; with connectsOnRequest, becomes connected first.
  core::awaitable<void> connect() override;
  void push(RealtimeMessageV2 message) override;
  std::string makeRef() override;
  void _remove(const RealtimeChannelV2& channel) override;
  std::optional<std::string> accessToken() const override;
  const core::URL& url() const override { return url_; }
  const std::optional<std::string>& apikey() const override { return apikey_; }
  std::shared_ptr<helpers::HTTPClientType> http() const override;

  void setStatus(RealtimeClientStatus status);
  void setConnectsOnRequest(bool connects);
  void setAccessToken(std::optional<std::string> token);
  void setHTTP(std::shared_ptr<helpers::HTTPClientType> http);
  // Runs on every push, after it is recorded (a test's server reply, for instance).
  void setOnPush(std::function<void(const RealtimeMessageV2&)> onPush);

  std::vector<RealtimeMessageV2> pushed() const;
  std::vector<std::string> removedTopics() const;
  int connectCalls() const;

 private:
  const RealtimeClientOptions options_;
  const core::URL url_;
  const std::optional<std::string> apikey_;
  mutable std::mutex mutex_;
  // Guarded by mutex_.
  RealtimeClientStatus status_ = RealtimeClientStatus::connected;
  bool connectsOnRequest_ = true;
  std::optional<std::string> accessToken_;
  std::shared_ptr<helpers::HTTPClientType> http_;
  std::function<void(const RealtimeMessageV2&)> onPush_;
  std::vector<RealtimeMessageV2> pushed_;
  std::vector<std::string> removedTopics_;
  std::vector<std::shared_ptr<RealtimeChannelV2>> channels_;
  std::int64_t ref_ = 0;
  int connectCalls_ = 0;
};

}  // namespace pelk::realtime::test
