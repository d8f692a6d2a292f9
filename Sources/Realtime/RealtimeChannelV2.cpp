#include "Sources/Realtime/RealtimeChannelV2.h"

#include <random>

namespace pelk::realtime {

// Placeholder bodies: the channel's behaviour is being written on its own branch.

RealtimeChannelV2::RealtimeChannelV2(std::string topic, RealtimeChannelConfig config,
                                     std::weak_ptr<RealtimeClientProtocol> socket,
                                     std::shared_ptr<const helpers::LibraryLogger> logger)
    : topic_(std::move(topic)),
      config_(std::move(config)),
      socket_(std::move(socket)),
      logger_(std::move(logger)),
      random_([] {
        static thread_local std::mt19937_64 engine{std::random_device{}()};
        return engine();
      }),
      statusSubject_(std::make_unique<helpers::AsyncValueSubject<RealtimeChannelStatus>>(
          RealtimeChannelStatus::unsubscribed)) {}

RealtimeChannelV2::~RealtimeChannelV2() = default;

RealtimeChannelStatus RealtimeChannelV2::status() const { return statusSubject_->value(); }

core::AsyncStream<RealtimeChannelStatus> RealtimeChannelV2::statusChange() const { return statusSubject_->values(); }

core::awaitable<void> RealtimeChannelV2::subscribeWithError() { co_return; }

core::awaitable<void> RealtimeChannelV2::unsubscribe() { co_return; }

core::awaitable<void> RealtimeChannelV2::updateAuth(std::optional<std::string>) { co_return; }

core::awaitable<void> RealtimeChannelV2::onMessage(RealtimeMessageV2) { co_return; }

core::awaitable<PushStatus> RealtimeChannelV2::push(std::string, std::optional<std::string>, helpers::JSONObject) {
  co_return PushStatus::ok;
}

void RealtimeChannelV2::setRandomSource(RandomSource source) { random_ = std::move(source); }

}  // namespace pelk::realtime
