#include "Sources/Realtime/RealtimeChannelV2.h"

namespace pelk::realtime {

// Placeholder bodies: listener registration is being written on its own branch.

RealtimeChannelV2::Token RealtimeChannelV2::_onPostgresChange(PostgresChangeEvent, std::string,
                                                              std::optional<std::string>, std::optional<std::string>,
                                                              CallbackManager::PostgresCallback) {
  return helpers::ObservationToken::make();
}
RealtimeChannelV2::Token RealtimeChannelV2::onPresenceChange(CallbackManager::PresenceCallback) {
  return helpers::ObservationToken::make();
}
RealtimeChannelV2::Token RealtimeChannelV2::onBroadcast(std::string, CallbackManager::BroadcastCallback) {
  return helpers::ObservationToken::make();
}
RealtimeChannelV2::Token RealtimeChannelV2::onSystem(CallbackManager::SystemCallback) {
  return helpers::ObservationToken::make();
}

}  // namespace pelk::realtime
