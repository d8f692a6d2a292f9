#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Core/Asio.h"
#include "Platform/Core/AsyncStream.h"
#include "Sources/Helpers/AsyncValueSubject.h"
#include "Sources/Helpers/JSONObject.h"
#include "Sources/Helpers/LibraryLogger.h"
#include "Sources/Helpers/ObservationToken.h"
#include "Sources/Realtime/PushStatus.h"
#include "Sources/Realtime/RealtimeChannelConfig.h"
#include "Sources/Realtime/RealtimeChannelStatus.h"
#include "Sources/Realtime/RealtimeClientProtocol.h"
#include "Sources/Realtime/RealtimeMessageV2.h"

namespace pelk::realtime {

// One channel topic on a realtime client's websocket: joins it with retries, hands what arrives
// for it to its listeners and streams, and sends through the client.
//
// Only the client's channel factory makes one; the client owns it, and it holds the client
// weakly. Its own state (join reference, bindings, outstanding pushes, configuration) is confined
// to the main executor; status, listeners and streams may be used from any thread.
class RealtimeChannelV2 : public std::enable_shared_from_this<RealtimeChannelV2> {
 public:
  // 64 random bits per call; the retry jitter uses the top 53. Tests put a fixed source in.
  using RandomSource = std::function<std::uint64_t()>;

  RealtimeChannelV2(std::string topic, RealtimeChannelConfig config, std::weak_ptr<RealtimeClientProtocol> socket,
                    std::shared_ptr<const helpers::LibraryLogger> logger);
  ~RealtimeChannelV2();
  RealtimeChannelV2(const RealtimeChannelV2&) = delete;
  RealtimeChannelV2& operator=(const RealtimeChannelV2&) = delete;

  const std::string& topic() const noexcept { return topic_; }

  RealtimeChannelStatus status() const;
  core::AsyncStream<RealtimeChannelStatus> statusChange() const;

  // Joins with retries; throws RealtimeError or core::CancellationError. Any thread.
  core::awaitable<void> subscribeWithError();
  // Leaves the topic; any thread.
  core::awaitable<void> unsubscribe();
  // Hands a new token (or none) to the server; any thread.
  core::awaitable<void> updateAuth(std::optional<std::string> jwt);

  // One message the client read for this topic; never throws.
  core::awaitable<void> onMessage(RealtimeMessageV2 message);

  // Sends `event` with `payload` through the client; main executor.
  core::awaitable<PushStatus> push(std::string event, std::optional<std::string> ref = std::nullopt,
                                   helpers::JSONObject payload = {});

  void setRandomSource(RandomSource source);

 private:
  const std::string topic_;
  RealtimeChannelConfig config_;
  const std::weak_ptr<RealtimeClientProtocol> socket_;
  const std::shared_ptr<const helpers::LibraryLogger> logger_;
  RandomSource random_;
  std::unique_ptr<helpers::AsyncValueSubject<RealtimeChannelStatus>> statusSubject_;
};

}  // namespace pelk::realtime
