// The share-feed changes: mark read, mark all read, toggle a reaction, unshare. Each fetches the
// feed afterwards, whether it succeeded or not, so the menu shows the service's view.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "Pelk/Account/APIError.h"
#include "Pelk/Account/PelkAPIClient.h"
#include "Pelk/MenuBar/MenuBarViewModel.h"

namespace pelk {

// Only APIError is caught and logged; any other exception leaves this call before the refetch.
core::awaitable<void> MenuBarViewModel::markRead(std::string id, ShareNotificationItem item) {
  // Keeps the model alive across the awaits, since log_ and fetchNotifications run on it.
  const std::shared_ptr<MenuBarViewModel> self = shared_from_this();
  const std::shared_ptr<PelkAPIClient> api = collaborators_.apiClient;
  // For org "o1" and item "n1" this is "/v1/organizations/o1/share-notifications/n1/read".
  const std::string path = shareNotificationPath(id, item.id) + "/read";
  try {
    core::awaitable<SuccessResponse> requesting =
        api->request<SuccessResponse>("PATCH", path, std::nullopt, false, false);
    static_cast<void>(co_await std::move(requesting));
  } catch (const APIError& error) {
    log_.error("Failed to mark notification read: %s", error.description());
  }
  // Refetches for the id passed in, not the one shown now; fetchNotifications discards the result
  // if another organisation or generation is current by then.
  co_await fetchNotifications(id);
}

core::awaitable<void> MenuBarViewModel::markAllRead(std::string id) {
  const std::shared_ptr<MenuBarViewModel> self = shared_from_this();
  const std::shared_ptr<PelkAPIClient> api = collaborators_.apiClient;
  // For org "o1" this is "/v1/organizations/o1/share-notifications/read-all".
  const std::string path = shareNotificationsPath(id) + "/read-all";
  try {
    core::awaitable<SuccessResponse> requesting =
        api->request<SuccessResponse>("PATCH", path, std::nullopt, false, false);
    static_cast<void>(co_await std::move(requesting));
  } catch (const APIError& error) {
    log_.error("Failed to mark all notifications read: %s", error.description());
  }
  co_await fetchNotifications(id);
}

core::awaitable<void> MenuBarViewModel::toggleReaction(std::string id, ShareNotificationItem item,
                                                       ReactionEmoji emoji) {
  const std::shared_ptr<MenuBarViewModel> self = shared_from_this();
  const std::shared_ptr<PelkAPIClient> api = collaborators_.apiClient;
  // Decided from the item as the caller holds it, matched against the signed-in account; the
  // refetch afterwards shows whatever the service ended with.
  const bool removing = item.hasReaction(emoji, currentAccountId.get());
  const std::string path = shareNotificationPath(id, item.id) + "/reactions";
  try {
    // The same {"emoji": …} body goes with both the removal and the addition.
    const nlohmann::json::object_t object = {{"emoji", std::string(rawValue(emoji))}};
    const std::optional<std::string> body = api->serializeBody(object);
    if (removing) {
      // A removal replies with a success flag, an addition with the created reaction, hence the
      // two reply types.
      core::awaitable<SuccessResponse> requesting = api->request<SuccessResponse>("DELETE", path, body, false, false);
      static_cast<void>(co_await std::move(requesting));
    } else {
      core::awaitable<ReactionMutationResponse> requesting =
          api->request<ReactionMutationResponse>("POST", path, body, false, false);
      static_cast<void>(co_await std::move(requesting));
    }
  } catch (const APIError& error) {
    log_.error("Failed to update reaction: %s", error.description());
  }
  co_await fetchNotifications(id);
}

core::awaitable<void> MenuBarViewModel::unshare(std::string id, ShareNotificationItem item) {
  const std::shared_ptr<MenuBarViewModel> self = shared_from_this();
  const std::shared_ptr<PelkAPIClient> api = collaborators_.apiClient;
  // Unsharing deletes the notification itself, with no suffix on its path.
  const std::string path = shareNotificationPath(id, item.id);
  try {
    core::awaitable<SuccessResponse> requesting =
        api->request<SuccessResponse>("DELETE", path, std::nullopt, false, false);
    static_cast<void>(co_await std::move(requesting));
  } catch (const APIError& error) {
    log_.error("Failed to unshare notification: %s", error.description());
  }
  co_await fetchNotifications(id);
}
}  // namespace pelk
