#pragma once

#include <memory>
#include <utility>

#include "Pelk/Core/NotificationPoster.h"
#include "Platform/Core/Asio.h"
#include "Platform/Desktop/DesktopNotifications.h"

namespace pelk {

// The sync daemon's launch agent. Not yet connected: the sync-daemon subsystem fills these in;
// until then every operation does nothing and the daemon counts as not running. It reports a
// daemon that did not start ("mpd-start-failed") through `poster`.
//
// Thread-safety: main actor only.
class MPDServiceManager {
 public:
  static std::shared_ptr<MPDServiceManager> shared() {
    static auto instance =
        std::make_shared<MPDServiceManager>(std::make_shared<NotificationPoster>(desktop::DesktopNotifications::shared()));
    return instance;
  }

  explicit MPDServiceManager(std::shared_ptr<NotificationPoster> poster) : poster_(std::move(poster)) {}

  core::awaitable<void> validatePlist() { co_return; }
  core::awaitable<void> uninstall() { co_return; }
  bool isRunning() const { return false; }
  core::awaitable<void> installAndStart() { co_return; }

 private:
  const std::shared_ptr<NotificationPoster> poster_;
};

}  // namespace pelk
