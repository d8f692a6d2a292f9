#pragma once

#include <memory>

#include "Platform/Core/Asio.h"

namespace pelk {

// The live-update connection. Not yet connected: the live-updates subsystem fills this in; until
// then there is never a connection to drop.
//
// Thread-safety: main actor only.
class RealtimeManager {
 public:
  static std::shared_ptr<RealtimeManager> shared() {
    static auto instance = std::make_shared<RealtimeManager>();
    return instance;
  }

  core::awaitable<void> disconnect() { co_return; }
};

}  // namespace pelk
