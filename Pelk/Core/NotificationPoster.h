#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Platform/Core/Logger.h"

namespace pelk {

namespace desktop {
class DesktopNotifications;
}

// Posts the application's desktop notifications: the page's, downloads', the sync daemon's
// ("mpd-start-failed") and live updates' ("Shared with you"). It keeps no state of its own, so
// the services below the bridge post through it directly and the bridge forwards to it.
//
// A notification without an identifier gets a fresh upper-case UUID, so two of them never replace
// each other; one with an identifier replaces the earlier one of that identifier. The post runs at
// once in a main-executor task that the caller does not await; a failure is logged only, with the
// error line of the bridge ("Notification failed: %s", category "BridgeManager"), where readers of
// the log have always looked for it.
//
// Thread-safety: showNotification may be called from any thread. Time-out: that of the
// notifications' D-Bus call (see DesktopNotifications).
class NotificationPoster {
 public:
  explicit NotificationPoster(std::shared_ptr<desktop::DesktopNotifications> notifications);
  NotificationPoster(const NotificationPoster&) = delete;
  NotificationPoster& operator=(const NotificationPoster&) = delete;

  void showNotification(std::optional<std::string> identifier, std::string title, std::string body);

 private:
  const core::Logger log_;
  const std::shared_ptr<desktop::DesktopNotifications> notifications_;
};

}  // namespace pelk
