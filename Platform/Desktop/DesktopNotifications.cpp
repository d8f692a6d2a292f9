#include "Platform/Desktop/DesktopNotifications.h"

#include <gio/gio.h>

#include "Platform/Desktop/NotificationError.h"

namespace pelk::desktop {

std::shared_ptr<DesktopNotifications> DesktopNotifications::shared() {
  static const auto instance = std::make_shared<DesktopNotifications>();
  return instance;
}

DesktopNotifications::DesktopNotifications(std::optional<std::string> busAddress) : busAddress_(std::move(busAddress)) {}

DesktopNotifications::~DesktopNotifications() {
  if (connection_) g_object_unref(connection_);
}

core::awaitable<GDBusConnection*> DesktopNotifications::connection() { co_return connection_; }

core::awaitable<void> DesktopNotifications::post(std::string, std::string, std::string) {
  throw NotificationError("not implemented yet");
  co_return;
}

}  // namespace pelk::desktop
