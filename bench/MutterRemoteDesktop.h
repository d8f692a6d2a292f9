#pragma once

#include <gio/gio.h>

#include <memory>
#include <string>

namespace pelk::bench {

// A remote-desktop session of mutter (org.gnome.Mutter.RemoteDesktop on the session bus, which
// scripts/headless --wayland's mutter serves): input that reaches the compositor as a device's
// would, so it goes where a user's would (the window under the pointer, the focused window, the
// compositor's own keyboard shortcuts). Without a screen-cast stream mutter takes relative pointer
// motion only.
//
// Lifetime: the session runs from open() until destroyed. Calls wait for mutter's answer (30 s
// at most). Thread-safety: used from one thread.
class MutterRemoteDesktop {
 public:
  MutterRemoteDesktop(GDBusConnection* bus, std::string session);
  ~MutterRemoteDesktop();
  MutterRemoteDesktop(const MutterRemoteDesktop&) = delete;
  MutterRemoteDesktop& operator=(const MutterRemoteDesktop&) = delete;

  // Starts a session; null, with the reason on standard error, when the bus has no mutter.
  static std::unique_ptr<MutterRemoteDesktop> open();

  // Calls `method` of org.gnome.Mutter.RemoteDesktop.Session with `parameters` (a floating
  // variant, taken); false, with the reason on standard error, when it fails.
  bool call(const char* method, GVariant* parameters);

  // Presses the key `keysym` (an X keysym, as GDK_KEY_... are) down (true) or lets it go.
  bool key(unsigned keysym, bool pressed);

 private:
  GDBusConnection* bus_;
  std::string session_;
};

}  // namespace pelk::bench
