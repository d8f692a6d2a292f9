#include "Sources/Realtime/RealtimeChannelV2.h"

#include <random>

namespace pelk::realtime {

// Placeholder bodies: the channel's behaviour is being written on its own branches.

RealtimeChannelV2::RealtimeChannelV2(std::string topic, RealtimeChannelConfig config,
                                     std::weak_ptr<RealtimeClientProtocol> socket,
                                     std::shared_ptr<const helpers::LibraryLogger> logger)
    : topic_(std::move(topic)),
      socket_(std::move(socket)),
      logger_(std::move(logger)),
      callbackManager_(std::make_shared<CallbackManager>()),
      statusSubject_(std::make_unique<helpers::AsyncValueSubject<RealtimeChannelStatus>>(
          RealtimeChannelStatus::unsubscribed)),
      config_(std::move(config)),
      random_([] {
        static thread_local std::mt19937_64 engine{std::random_device{}()};
        return engine();
      }) {}

RealtimeChannelV2::~RealtimeChannelV2() = default;

RealtimeChannelStatus RealtimeChannelV2::status() const { return statusSubject_->value(); }
core::AsyncStream<RealtimeChannelStatus> RealtimeChannelV2::statusChange() const { return statusSubject_->values(); }
RealtimeChannelV2::Token RealtimeChannelV2::onStatusChange(std::function<void(RealtimeChannelStatus)>) const {
  return helpers::ObservationToken::make();
}
void RealtimeChannelV2::setStatus(RealtimeChannelStatus status) { statusSubject_->yield(status); }

std::optional<std::string> RealtimeChannelV2::joinRef() const { return mutableState_.joinRef; }
const RealtimeChannelConfig& RealtimeChannelV2::config() const { return config_; }

core::awaitable<void> RealtimeChannelV2::subscribeWithError() { co_return; }
core::awaitable<void> RealtimeChannelV2::subscribe() { co_return; }
core::awaitable<void> RealtimeChannelV2::_subscribe() { co_return; }
core::awaitable<void> RealtimeChannelV2::unsubscribe() { co_return; }
core::awaitable<void> RealtimeChannelV2::updateAuth(std::optional<std::string>) { co_return; }

void RealtimeChannelV2::setRandomSource(RandomSource source) { random_ = std::move(source); }

}  // namespace pelk::realtime
