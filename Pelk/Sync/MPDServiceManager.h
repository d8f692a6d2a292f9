#pragma once

#include <memory>

#include "Platform/Core/Asio.h"

namespace pelk {

// The sync daemon's launch agent. Not yet connected: the sync-daemon subsystem fills these in;
// until then every operation does nothing and the daemon counts as not running.
//
// Thread-safety: main actor only.
class MPDServiceManager {
 public:
  static std::shared_ptr<MPDServiceManager> shared() {
    static auto instance = std::make_shared<MPDServiceManager>();
    return instance;
  }

  core::awaitable<void> validatePlist() { co_return; }
  core::awaitable<void> uninstall() { co_return; }
  bool isRunning() const { return false; }
  core::awaitable<void> installAndStart() { co_return; }
};

}  // namespace pelk
