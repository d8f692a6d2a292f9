#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Platform/Core/Asio.h"

typedef struct _GDBusConnection GDBusConnection;

namespace pelk::desktop {

// Desktop notifications through the freedesktop notification server
// (org.freedesktop.Notifications.Notify on the session bus, called directly so that the server's
// id and its errors reach us). A repeated identifier replaces the notification posted earlier
// under it. Every notification asks for the "message-new-instant" sound and the server's default
// expiry. Texts are shown as text: for a server that reads markup in bodies, the body is escaped,
// so a page's or another user's text cannot turn into links or formatting.
//
// Authorisation is always granted on this platform: requestAuthorization() only exists so that
// callers keep one shape.
//
// Thread-safety: post() may be called from any task; the D-Bus reply is delivered through GLib's
// default main context, so the main loop must be running. Time-out: D-Bus's default reply
// time-out (25 s) per call.
class DesktopNotifications {
 public:
  // The instance on the user's session bus.
  static std::shared_ptr<DesktopNotifications> shared();

  // Talks to the message bus at `busAddress` (a D-Bus address), or to the session bus when none.
  explicit DesktopNotifications(std::optional<std::string> busAddress = std::nullopt);
  ~DesktopNotifications();
  DesktopNotifications(const DesktopNotifications&) = delete;
  DesktopNotifications& operator=(const DesktopNotifications&) = delete;

  void requestAuthorization() {}

  // Shows a notification at once. Throws NotificationError with the bus's message when the bus
  // cannot be reached or the server refuses.
  core::awaitable<void> post(std::string identifier, std::string title, std::string body);

 private:
  core::awaitable<GDBusConnection*> connection();
  // Whether the server reads markup in bodies (asked once; a server that does not answer reads none).
  core::awaitable<bool> serverReadsBodyMarkup(GDBusConnection* bus);

  const std::optional<std::string> busAddress_;
  std::mutex mutex_;
  GDBusConnection* connection_ = nullptr;  // owned; set once
  std::optional<bool> bodyMarkup_;
  std::map<std::string, std::uint32_t> notificationIds_;
};

}  // namespace pelk::desktop
