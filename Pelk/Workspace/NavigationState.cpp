/*
 * Records the space being entered and sends the page a "navigate" message with the matching route.
 * Both public calls first update the published fields through enterSpace, then log and send, so
 * observers see the new space before the message leaves.
 */
#include "Pelk/Workspace/NavigationState.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "Pelk/Core/SharedInstance.h"
#include "Pelk/Workspace/BridgeManager.h"

namespace pelk {

std::shared_ptr<NavigationState> NavigationState::shared() {
  // Looked up by its registered name; the composition root installs it there.
  return SharedInstance<NavigationState>::get("NavigationState");
}

NavigationState::NavigationState(Collaborators collaborators)
    : bridge_(std::move(collaborators.bridge)), log_("com.pelk.desktop", "NavigationState") {}

void NavigationState::enterSpace(const std::string& orgSlug, const std::string& spaceSlug,
                                 const std::optional<std::string>& spaceName) {
  currentOrgSlug = orgSlug;
  currentSpaceSlug = spaceSlug;
  currentSpaceName = spaceName;
  // Only these calls touch viewMode, and they always set workspace.
  viewMode = ViewMode::workspace;
}

void NavigationState::navigateToSpace(const std::string& orgSlug, const std::string& spaceSlug,
                                      const std::string& spaceName) {
  enterSpace(orgSlug, spaceSlug, spaceName);
  // Org "org1" and space "space1" give "/spaces/org1/space1/workspace".
  const std::string path = "/spaces/" + orgSlug + "/" + spaceSlug + "/workspace";
  log_.info("Navigating to space: %s", path);
  bridge_->send("navigate", nlohmann::json{{"path", path}});
}

void NavigationState::joinSession(const std::string& orgSlug, const std::string& spaceSlug,
                                  const std::string& sessionId, const std::optional<std::string>& spaceName) {
  enterSpace(orgSlug, spaceSlug, spaceName);
  // With session "s1" the route ends ".../workspace/s1?join=true"; the session id is inserted
  // without escaping.
  const std::string path = "/spaces/" + orgSlug + "/" + spaceSlug + "/workspace/" + sessionId + "?join=true";
  log_.info("Joining session: %s", path);
  bridge_->send("navigate", nlohmann::json{{"path", path}});
}

}  // namespace pelk
