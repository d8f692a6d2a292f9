/*
 * Builds the join parameters a channel sends from its options, with the presence key and both
 * broadcast flags nested under "config".
 */
#include "Sources/Realtime/OlderClient/RealtimeChannelOptions.h"

namespace pelk::realtime::older {

helpers::JSONObject RealtimeChannelOptions::params() const {
  helpers::JSONObject presence{{"key", presenceKey.value_or("")}};
  helpers::JSONObject broadcast{{"ack", broadcastAcknowledge}, {"self", broadcastSelf}};
  helpers::JSONObject config{{"presence", presence}, {"broadcast", broadcast}};
  return helpers::JSONObject{{"config", config}};
}

}  // namespace pelk::realtime::older
