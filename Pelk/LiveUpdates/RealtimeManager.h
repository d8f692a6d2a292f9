#pragma once

#include <memory>
#include <utility>

#include "Pelk/Core/NotificationPoster.h"
#include "Pelk/Core/SharedInstance.h"
#include "Platform/Core/Asio.h"

namespace pelk {

// The live-update connection. Not yet connected: the live-updates subsystem fills this in; until
// then there is never a connection to drop. It announces new shares ("Shared with you") through
// `poster`.
//
// Thread-safety: main actor only.
class RealtimeManager {
 public:
  // The application's instance, as the composition root installed it (see SharedInstance).
  static std::shared_ptr<RealtimeManager> shared() { return SharedInstance<RealtimeManager>::get("RealtimeManager"); }

  explicit RealtimeManager(std::shared_ptr<NotificationPoster> poster) : poster_(std::move(poster)) {}

  core::awaitable<void> disconnect() { co_return; }

 private:
  const std::shared_ptr<NotificationPoster> poster_;
};

}  // namespace pelk
