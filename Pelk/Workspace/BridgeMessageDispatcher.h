#pragma once

#include <string_view>

#include "Pelk/Workspace/BridgeMessage.h"
#include "Pelk/Workspace/BridgeMessageHandler.h"

namespace pelk {

// Turns the page's message text into at most one call of a BridgeMessageHandler: the text is
// parsed (BridgeMessage::parse), the type picks the member, and the payload's members are read by
// the message's rules. A message whose required member is missing or of another type calls
// nothing:
// - "setWindowTitle" "title", "copyToClipboard" "text", "layoutModeChanged" "mode" and
//   "syncStatusChanged" "status" must be text;
// - "openExternal" "url" must be text that parses as a URL;
// - "showNotification" takes "id" (else none), "title" (else "Pelk") and "body" (else empty);
// - "networkRequestCompleted" needs the texts "method" and "url" and the integers "statusCode"
//   and "durationMs" (a number with an integral value, as JavaScript writes them, within 2^53);
// - the state messages ("documentListUpdated", "videoRoomStateChanged", "sessionStateChanged",
//   "activeOrgChanged", "syncAllProjects", "projectListChanged") hand the payload on as it is.
//
// Thread-safety: pure functions over the handler given.
class BridgeMessageDispatcher {
 public:
  enum class Outcome {
    dispatched,   // a known type (the handler may have been left uncalled, see above)
    malformed,    // the text is no message
    unknownType,  // a message of a type the bridge does not know
  };

  static Outcome dispatch(std::string_view body, BridgeMessageHandler& handler);
  static Outcome dispatch(const BridgeMessage& message, BridgeMessageHandler& handler);
};

}  // namespace pelk
