#pragma once

#include <memory>
#include <utility>

#include "Pelk/Core/NotificationPoster.h"
#include "Pelk/Core/SharedInstance.h"
#include "Platform/Core/Asio.h"

namespace pelk {

// The sync daemon's launch agent. Not yet connected: the sync-daemon subsystem fills these in;
// until then every operation does nothing and the daemon counts as not running. It reports a
// daemon that did not start ("mpd-start-failed") through `poster`.
//
// Thread-safety: main actor only.
class MPDServiceManager {
 public:
  // The application's instance, as the composition root installed it (see SharedInstance).
  static std::shared_ptr<MPDServiceManager> shared() {
    return SharedInstance<MPDServiceManager>::get("MPDServiceManager");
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
