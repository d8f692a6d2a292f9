#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>

namespace pelk {

// What the authentication manager needs of the page's bridge, which lives above it (in the
// workspace): the access token handed to the page after each sign-in and refresh, and, when a
// session ends, the page's organisation cleared and the messages queued for the old session
// dropped. BridgeManager implements it; the composition root hands the bridge to the manager.
//
// Thread-safety: main actor only, as the bridge is.
class SessionBridge {
 public:
  virtual ~SessionBridge() = default;

  // Hands the access token to the page (queued while no page is ready for it).
  virtual void sendAuthToken(const std::string& token) = 0;

  // Takes the organisation from the payload's "orgId"/"orgSlug"; none clears it.
  virtual void setActiveOrg(const std::optional<nlohmann::json>& payload) = 0;

  // Drops every message still queued for the page.
  virtual void discardPendingMessages() = 0;
};

}  // namespace pelk
