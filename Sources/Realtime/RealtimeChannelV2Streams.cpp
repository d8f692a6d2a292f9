#include <map>
#include <mutex>
#include <utility>

#include "Sources/Realtime/RealtimeChannelV2.h"

namespace pelk::realtime {

// The finishers of the channel's open streams. Nothing in the registry ends a stream, so the
// channel keeps these for the one case where it must: a close it did not ask for.
struct RealtimeChannelV2::OpenStreams {
  std::mutex mutex;
  std::int64_t lastKey = 0;
  std::map<std::int64_t, std::function<void()>> finishers;
};

std::shared_ptr<RealtimeChannelV2::OpenStreams> RealtimeChannelV2::makeOpenStreams() {
  return std::make_shared<OpenStreams>();
}

std::function<void()> RealtimeChannelV2::keepStreamFinisher(std::function<void()> finish) {
  std::int64_t key = 0;
  {
    std::lock_guard lock(openStreams_->mutex);
    key = ++openStreams_->lastKey;
    openStreams_->finishers.emplace(key, std::move(finish));
  }
  return [weak = std::weak_ptr<OpenStreams>(openStreams_), key] {
    auto streams = weak.lock();
    if (!streams) return;
    std::function<void()> forgotten;  // released outside the lock: it may hold the last stream reference
    std::lock_guard lock(streams->mutex);
    if (auto entry = streams->finishers.find(key); entry != streams->finishers.end()) {
      forgotten = std::move(entry->second);
      streams->finishers.erase(entry);
    }
  };
}

void RealtimeChannelV2::finishStreams() {
  std::map<std::int64_t, std::function<void()>> finishers;
  {
    std::lock_guard lock(openStreams_->mutex);
    finishers.swap(openStreams_->finishers);
  }
  // Outside the lock: finishing runs each stream's termination, which forgets its finisher here.
  for (auto& [key, finish] : finishers) finish();
}

core::AsyncStream<PresenceActionImpl> RealtimeChannelV2::presenceChange() {
  return listenerStream<PresenceActionImpl>([this](core::AsyncStream<PresenceActionImpl>::Continuation continuation) {
    return onPresenceChange([continuation](const PresenceAction& action) {
      continuation.yield(PresenceActionImpl(action.joins(), action.leaves(), action.rawMessage()));
    });
  });
}

core::AsyncStream<helpers::JSONObject> RealtimeChannelV2::broadcastStream(std::string event) {
  return listenerStream<helpers::JSONObject>(
      [this, &event](core::AsyncStream<helpers::JSONObject>::Continuation continuation) {
        return onBroadcast(std::move(event),
                           [continuation](const helpers::JSONObject& json) { continuation.yield(json); });
      });
}

core::AsyncStream<RealtimeMessageV2> RealtimeChannelV2::system() {
  return listenerStream<RealtimeMessageV2>([this](core::AsyncStream<RealtimeMessageV2>::Continuation continuation) {
    return onSystem([continuation](const RealtimeMessageV2& message) { continuation.yield(message); });
  });
}

}  // namespace pelk::realtime
