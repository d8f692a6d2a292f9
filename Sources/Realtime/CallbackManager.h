#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Sources/Helpers/JSONObject.h"
#include "Sources/Realtime/PostgresAction.h"
#include "Sources/Realtime/PostgresJoinConfig.h"
#include "Sources/Realtime/PresenceAction.h"
#include "Sources/Realtime/PresenceV2.h"
#include "Sources/Realtime/RealtimeMessageV2.h"

namespace pelk::realtime {

// A channel's listeners and the postgres bindings the server confirmed. Ids start at 1, are
// shared by the four kinds and never reused.
//
// Thread-safety: every member may be called from any thread. Triggers call the listeners outside
// the registry's lock, in registration order, on the calling thread; a listener may register or
// remove listeners, which counts from the next trigger on. Once removeCallback(id) has returned,
// that listener is never called again, even by a trigger already running on another thread:
// removal waits for a call of it under way elsewhere. A listener may remove itself from inside
// its call; it must not wait for another thread that is removing it at that moment.
class CallbackManager {
 public:
  using PostgresCallback = std::function<void(const AnyAction&)>;
  using BroadcastCallback = std::function<void(const helpers::JSONObject&)>;
  using PresenceCallback = std::function<void(const PresenceAction&)>;
  using SystemCallback = std::function<void(const RealtimeMessageV2&)>;

  CallbackManager();
  ~CallbackManager();
  CallbackManager(const CallbackManager&) = delete;
  CallbackManager& operator=(const CallbackManager&) = delete;

  std::int64_t addPostgresCallback(PostgresJoinConfig filter, PostgresCallback callback);
  std::int64_t addBroadcastCallback(std::string event, BroadcastCallback callback);
  std::int64_t addPresenceCallback(PresenceCallback callback);
  std::int64_t addSystemCallback(SystemCallback callback);

  void setServerChanges(std::vector<PostgresJoinConfig> changes);
  std::vector<PostgresJoinConfig> serverChanges() const;
  bool hasPresenceCallbacks() const;

  void removeCallback(std::int64_t id);
  // Back to id 0, no bindings, no listeners.
  void reset();

  void triggerPostgresChanges(const std::vector<std::int64_t>& ids, const AnyAction& data);
  void triggerBroadcast(std::string_view event, const helpers::JSONObject& json);
  void triggerPresenceDiffs(PresenceMap joins, PresenceMap leaves, const RealtimeMessageV2& rawMessage);
  void triggerSystem(const RealtimeMessageV2& message);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace pelk::realtime
