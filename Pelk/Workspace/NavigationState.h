#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Platform/Core/Logger.h"
#include "Platform/Core/Published.h"

namespace pelk {

class BridgeManager;

// Which space the native side last sent the web page to, and the two native navigation requests
// (open a space's workspace, join a collab session) turned into "navigate" messages for the
// page. The page does the navigation itself when the bridge delivers the message; the bridge
// queues it until the page is ready.
//
// The fields keep the last navigation for the life of the process: nothing sets the view mode
// back to home.
//
// Thread-safety: main actor only (the published fields assert it).
class NavigationState {
 public:
  enum class ViewMode { home, workspace };

  struct Collaborators {
    std::shared_ptr<BridgeManager> bridge;  // carries the "navigate" messages
  };

  // The application's instance, installed by the composition root.
  static std::shared_ptr<NavigationState> shared();

  explicit NavigationState(Collaborators collaborators);
  NavigationState(const NavigationState&) = delete;
  NavigationState& operator=(const NavigationState&) = delete;

  // The slugs go into the path as they are: the page resolves them. A session is joined without a
  // space name when its space is not known to the caller.
  void navigateToSpace(const std::string& orgSlug, const std::string& spaceSlug, const std::string& spaceName);
  void joinSession(const std::string& orgSlug, const std::string& spaceSlug, const std::string& sessionId,
                   const std::optional<std::string>& spaceName);

  core::Published<ViewMode> viewMode{ViewMode::home};
  core::Published<std::optional<std::string>> currentOrgSlug;
  core::Published<std::optional<std::string>> currentSpaceSlug;
  core::Published<std::optional<std::string>> currentSpaceName;

 private:
  void enterSpace(const std::string& orgSlug, const std::string& spaceSlug,
                  const std::optional<std::string>& spaceName);

  std::shared_ptr<BridgeManager> bridge_;
  core::Logger log_;
};

}  // namespace pelk
