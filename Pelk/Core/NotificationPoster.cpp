/*
 * Turns each request into a detached main-executor task that posts through DesktopNotifications. A
 * notification without an identifier gets a random upper-case UUID. The task keeps its own copies
 * of the logger and the notifications pointer, so it does not need the poster to outlive it.
 */
#include "Pelk/Core/NotificationPoster.h"

#include <glib.h>

#include <exception>
#include <utility>

#include "Platform/Core/MainExecutor.h"
#include "Platform/Core/Task.h"
#include "Platform/Desktop/DesktopNotifications.h"

namespace pelk {

NotificationPoster::NotificationPoster(std::shared_ptr<desktop::DesktopNotifications> notifications)
    : log_("com.pelk.desktop", "BridgeManager"), notifications_(std::move(notifications)) {}

void NotificationPoster::showNotification(std::optional<std::string> identifier, std::string title, std::string body) {
  std::string id;
  if (identifier) {
    id = std::move(*identifier);
  } else {
    // g_uuid_string_random and g_ascii_strup each return a new string, and both are freed once id
    // holds a copy.
    gchar* uuid = g_uuid_string_random();
    gchar* upper = g_ascii_strup(uuid, -1);
    id = upper;
    g_free(upper);
    g_free(uuid);
  }
  core::spawn(core::mainExecutor(), [log = log_, notifications = notifications_, id = std::move(id),
                                     title = std::move(title), body = std::move(body)]() -> core::awaitable<void> {
    try {
      co_await notifications->post(id, title, body);
    } catch (const std::exception& error) {
      log.error("Notification failed: %s", std::string(error.what()));
    }
  });
}

}  // namespace pelk
