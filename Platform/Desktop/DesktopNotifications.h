#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Platform/Core/Asio.h"
#include "Platform/Core/GLibOwners.h"
#include "Platform/Core/TaskContinuation.h"

namespace pelk::desktop {

// Desktop notifications through the freedesktop notification server
// (org.freedesktop.Notifications.Notify on the session bus, called directly so that the server's
// id and its errors reach us). A repeated identifier replaces the notification posted earlier
// under it. Every notification asks for the "message-new-instant" sound and the server's default
// expiry. Texts are shown as text: for a server that reads markup in bodies, the body is escaped,
// so a page's or another user's text cannot turn into links or formatting.
//
// Posts of one identifier go to the server one after another, in the order post() was called:
// each waits until the one before it has its answer, so that it knows the id to replace. Posts
// of other identifiers are not held up.
//
// Authorisation is always granted on this platform: requestAuthorization() only exists so that
// callers keep one shape.
//
// Thread-safety: post() may be called from any task; the D-Bus reply is delivered through GLib's
// default main context, so the main loop must be running. Time-out: D-Bus's default reply
// time-out (25 s) per call; a post waiting for an earlier one of its identifier waits for that
// one's calls too.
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

  // Shows a notification at once (after an earlier post of the same identifier). Throws
  // NotificationError with the bus's message when the bus cannot be reached or the server
  // refuses; CancellationError when the task is cancelled while its calls run (waiting for the
  // earlier post does not end early).
  core::awaitable<void> post(std::string identifier, std::string title, std::string body);

 private:
  // The later posts of an identifier whose post is under way; the identifier has an entry while
  // one is.
  struct Turns {
    std::deque<core::TaskContinuation<void>> waiting;
  };
  class TurnRelease;

  core::awaitable<void> takeTurn(const std::string& identifier);
  void passTurn(const std::string& identifier);

  core::awaitable<GDBusConnection*> connection();
  // One method call of the notification server: its reply, or NotificationError.
  core::awaitable<core::GVariantRef> call(GDBusConnection* bus, const char* method, core::GVariantRef parameters,
                                          const GVariantType* replyType);
  // Whether the server reads markup in bodies (asked once; a server that does not answer reads none).
  core::awaitable<bool> serverReadsBodyMarkup(GDBusConnection* bus);

  const std::optional<std::string> busAddress_;
  std::mutex mutex_;
  core::GObjectRef<GDBusConnection> connection_;  // set once
  std::optional<bool> bodyMarkup_;
  std::map<std::string, std::uint32_t> notificationIds_;
  std::map<std::string, Turns> turns_;
};

}  // namespace pelk::desktop
