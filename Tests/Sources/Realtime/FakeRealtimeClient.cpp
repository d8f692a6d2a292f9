/*
 * Implements the test client. Every accessor and setter takes the one mutex, so tests and channel
 * tasks may call them from any thread. Channels made here get a weak handle back to the client and
 * its logger, while the client holds each one strongly, so they live as long as the client. A push
 * is first recorded and then handed to the test's hook. Refs count up from "1", and connect()
 * counts calls and, unless turned off, sets the status to connected.
 */
#include "Tests/Sources/Realtime/FakeRealtimeClient.h"

#include "Sources/Realtime/RealtimeFieldNames.h"

namespace pelk::realtime::test {

namespace {

std::optional<std::string> apikeyOf(const RealtimeClientOptions& options) {
  return options.headers.value(apiKey());
}

}  // namespace

// apikey_ reads options_, not the moved-from parameter; this relies on options_ being declared,
// and so initialised, before apikey_.
FakeRealtimeClient::FakeRealtimeClient(RealtimeClientOptions options, std::optional<core::URL> url)
    : options_(std::move(options)),
      url_(url ? std::move(*url) : core::URL::parse("http://127.0.0.1:1/realtime/v1").value()),
      apikey_(apikeyOf(options_)) {}

std::shared_ptr<RealtimeChannelV2> FakeRealtimeClient::channel(const std::string& name, RealtimeChannelConfig config) {
  // weak_from_this() is empty unless this client is already owned by a shared_ptr. The channel is
  // built outside the lock; only adding it to the list is guarded.
  auto channel = std::make_shared<RealtimeChannelV2>("realtime:" + name, std::move(config), weak_from_this(),
                                                     options_.logger);
  std::lock_guard lock(mutex_);
  channels_.push_back(channel);
  return channel;
}

RealtimeClientStatus FakeRealtimeClient::status() const {
  std::lock_guard lock(mutex_);
  return status_;
}

core::awaitable<void> FakeRealtimeClient::connect() {
  std::lock_guard lock(mutex_);
  ++connectCalls_;
  // With connectsOnRequest_ off, the call is still counted but the status stays whatever the test
  // set.
  if (connectsOnRequest_) status_ = RealtimeClientStatus::connected;
  co_return;
}

void FakeRealtimeClient::push(RealtimeMessageV2 message) {
  std::function<void(const RealtimeMessageV2&)> onPush;
  {
    std::lock_guard lock(mutex_);
    pushed_.push_back(message);
    // The hook is copied under the lock and called after it is released. A hook that pushes again
    // or calls any other member therefore doesn't block on this non-recursive mutex, and it
    // already sees the message in pushed().
    onPush = onPush_;
  }
  if (onPush) onPush(message);
}

std::string FakeRealtimeClient::makeRef() {
  std::lock_guard lock(mutex_);
  // Pre-increment, so the first ref is "1", then "2".
  return std::to_string(++ref_);
}

void FakeRealtimeClient::_remove(const RealtimeChannelV2& channel) {
  std::lock_guard lock(mutex_);
  // Only the topic is recorded; the channel stays in channels_.
  removedTopics_.push_back(channel.topic());
}

std::optional<std::string> FakeRealtimeClient::accessToken() const {
  std::lock_guard lock(mutex_);
  return accessToken_;
}

std::shared_ptr<helpers::HTTPClientType> FakeRealtimeClient::http() const {
  std::lock_guard lock(mutex_);
  return http_;
}

void FakeRealtimeClient::setStatus(RealtimeClientStatus status) {
  std::lock_guard lock(mutex_);
  status_ = status;
}

void FakeRealtimeClient::setConnectsOnRequest(bool connects) {
  std::lock_guard lock(mutex_);
  connectsOnRequest_ = connects;
}

void FakeRealtimeClient::setAccessToken(std::optional<std::string> token) {
  std::lock_guard lock(mutex_);
  accessToken_ = std::move(token);
}

void FakeRealtimeClient::setHTTP(std::shared_ptr<helpers::HTTPClientType> http) {
  std::lock_guard lock(mutex_);
  http_ = std::move(http);
}

void FakeRealtimeClient::setOnPush(std::function<void(const RealtimeMessageV2&)> onPush) {
  std::lock_guard lock(mutex_);
  onPush_ = std::move(onPush);
}

// Copies are returned, so a test can read them while tasks keep pushing.
std::vector<RealtimeMessageV2> FakeRealtimeClient::pushed() const {
  std::lock_guard lock(mutex_);
  return pushed_;
}

std::vector<std::string> FakeRealtimeClient::removedTopics() const {
  std::lock_guard lock(mutex_);
  return removedTopics_;
}

int FakeRealtimeClient::connectCalls() const {
  std::lock_guard lock(mutex_);
  return connectCalls_;
}

}  // namespace pelk::realtime::test
