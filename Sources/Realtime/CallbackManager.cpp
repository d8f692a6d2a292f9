#include "Sources/Realtime/CallbackManager.h"

namespace pelk::realtime {

// Placeholder bodies: the registry is being written on its own branch.

struct CallbackManager::State {};

CallbackManager::CallbackManager() : state_(std::make_shared<State>()) {}
CallbackManager::~CallbackManager() = default;

std::int64_t CallbackManager::addPostgresCallback(PostgresJoinConfig, PostgresCallback) { return 0; }
std::int64_t CallbackManager::addBroadcastCallback(std::string, BroadcastCallback) { return 0; }
std::int64_t CallbackManager::addPresenceCallback(PresenceCallback) { return 0; }
std::int64_t CallbackManager::addSystemCallback(SystemCallback) { return 0; }
void CallbackManager::setServerChanges(std::vector<PostgresJoinConfig>) {}
std::vector<PostgresJoinConfig> CallbackManager::serverChanges() const { return {}; }
bool CallbackManager::hasPresenceCallbacks() const { return false; }
void CallbackManager::removeCallback(std::int64_t) {}
void CallbackManager::reset() {}
void CallbackManager::triggerPostgresChanges(const std::vector<std::int64_t>&, const AnyAction&) {}
void CallbackManager::triggerBroadcast(std::string_view, const helpers::JSONObject&) {}
void CallbackManager::triggerPresenceDiffs(PresenceMap, PresenceMap, const RealtimeMessageV2&) {}
void CallbackManager::triggerSystem(const RealtimeMessageV2&) {}

}  // namespace pelk::realtime
