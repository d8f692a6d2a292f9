// The actions that lead into the main window: open it, join a session, open a space or a share
// notification, and the questions they ask on the way.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "Pelk/MenuBar/MenuBarViewModel.h"
#include "Pelk/Workspace/BridgeManager.h"
#include "Pelk/Workspace/NavigationState.h"
#include "Platform/Core/MainExecutor.h"

namespace pelk {

core::awaitable<bool> MenuBarViewModel::presentMainWindow(OpenWindowAction openWindow) {
  if (!collaborators_.ensureMainWindow) co_return false;
  const MainWindowPresenter present = collaborators_.ensureMainWindow;
  core::awaitable<bool> presenting = present(std::move(openWindow));
  co_return co_await std::move(presenting);
}

core::awaitable<bool> MenuBarViewModel::askToLeaveCall(std::string destination) {
  if (!collaborators_.confirmLeaveCall) co_return false;
  const LeaveCallConfirmation confirm = collaborators_.confirmLeaveCall;
  core::awaitable<bool> asking = confirm(std::move(destination));
  co_return co_await std::move(asking);
}

core::awaitable<bool> MenuBarViewModel::confirmUnshare(std::string title, std::string recipientName) {
  if (!collaborators_.confirmUnshare) co_return false;
  const UnshareConfirmation confirm = collaborators_.confirmUnshare;
  core::awaitable<bool> asking = confirm(std::move(title), std::move(recipientName));
  co_return co_await std::move(asking);
}

core::awaitable<void> MenuBarViewModel::openMainWindow(OpenWindowAction openWindow) {
  const std::shared_ptr<MenuBarViewModel> self = shared_from_this();
  core::awaitable<bool> presenting = presentMainWindow(std::move(openWindow));
  static_cast<void>(co_await std::move(presenting));
}

core::awaitable<void> MenuBarViewModel::joinSession(OpenWindowAction openWindow, CollabSession session) {
  const std::shared_ptr<MenuBarViewModel> self = shared_from_this();
  core::awaitable<bool> presenting = presentMainWindow(std::move(openWindow));
  if (!co_await std::move(presenting)) co_return;
  // Read once the window is up: the page may have changed organisation while it came, and the
  // join goes to the one it shows now.
  const std::optional<std::string> slug = orgSlug.get();
  if (!slug) co_return;
  std::optional<Space> found;
  for (const Space& space : spaces.get()) {
    if (session.spaceId && space.id == *session.spaceId) {
      found = space;
      break;
    }
  }
  // An unlisted space has no name to show: an empty one would read as a space called "".
  collaborators_.navigation->joinSession(*slug, found ? found->slug : std::string(), session.id,
                                         found ? std::optional<std::string>(found->name) : std::nullopt);
}

core::awaitable<void> MenuBarViewModel::openSpace(OpenWindowAction openWindow, Space space) {
  const std::shared_ptr<MenuBarViewModel> self = shared_from_this();
  core::awaitable<bool> presenting = presentMainWindow(std::move(openWindow));
  if (!co_await std::move(presenting)) co_return;
  // Read once the window is up, as for a join: the window's start-up may be what tells the
  // organisation, and the space opens in the one the page shows.
  const std::optional<std::string> slug = orgSlug.get();
  if (!slug) co_return;
  if (isInCall() && collaborators_.navigation->currentSpaceSlug.get() != space.slug) {
    core::awaitable<bool> asking = askToLeaveCall(space.name);
    if (!co_await std::move(asking)) co_return;
  }
  collaborators_.navigation->navigateToSpace(*slug, space.slug, space.name);
}

core::awaitable<bool> MenuBarViewModel::openNotification(OpenWindowAction openWindow, ShareNotificationItem item) {
  const std::shared_ptr<MenuBarViewModel> self = shared_from_this();
  core::awaitable<bool> presenting = presentMainWindow(std::move(openWindow));
  if (!co_await std::move(presenting)) co_return false;
  // Only an in-app path goes to the page; the window has come forward either way.
  const bool navigates = item.resourceUrl && isInAppPath(*item.resourceUrl);
  if (isInCall() && navigates) {
    const std::optional<std::string> target = spaceSlug(*item.resourceUrl);
    if (target && collaborators_.navigation->currentSpaceSlug.get() != target) {
      core::awaitable<bool> asking = askToLeaveCall(item.title);
      if (!co_await std::move(asking)) co_return false;
    }
  }
  if (navigates) {
    nlohmann::json payload = {{"path", *item.resourceUrl}};
    collaborators_.bridge->send("navigate", std::move(payload));
  }
  co_return true;
}

core::awaitable<void> MenuBarViewModel::openForYouNotification(OpenWindowAction openWindow,
                                                               ShareNotificationItem item) {
  const std::shared_ptr<MenuBarViewModel> self = shared_from_this();
  core::awaitable<bool> opening = openNotification(std::move(openWindow), item);
  const bool opened = co_await std::move(opening);
  // Read once the item is open: the window's start-up may be what tells the organisation.
  const std::optional<std::string> shownOrgId = orgId.get();
  if (!opened || !item.isUnread() || !shownOrgId) co_return;
  core::spawn(core::mainExecutor(), [weak = weak_from_this(), id = *shownOrgId, item]() -> core::awaitable<void> {
    const std::shared_ptr<MenuBarViewModel> model = weak.lock();
    if (!model) co_return;
    co_await model->markRead(id, item);
  });
}

core::awaitable<void> MenuBarViewModel::openSharedNotification(OpenWindowAction openWindow,
                                                               ShareNotificationItem item) {
  const std::shared_ptr<MenuBarViewModel> self = shared_from_this();
  core::awaitable<bool> opening = openNotification(std::move(openWindow), std::move(item));
  static_cast<void>(co_await std::move(opening));
}

bool MenuBarViewModel::isInCall() const {
  const std::optional<nlohmann::json>& state = collaborators_.bridge->sessionState.get();
  if (!state || !state->is_object()) return false;
  const auto status = state->find("status");
  return status != state->end() && status->is_string() && status->get_ref<const std::string&>() == "connected";
}

}  // namespace pelk
