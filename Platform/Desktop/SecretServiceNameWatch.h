#pragma once

#include <gio/gio.h>

#include <functional>
#include <string>

#include "Platform/Desktop/SecretStore.h"

namespace pelk::desktop {

// A watch of the Secret Service's name ("org.freedesktop.secrets") on the session bus, the watch
// LibsecretStore::watchService hands out. GIO reports the name's owner when the watch starts,
// then each new one; each is a provider taking the store's place, and `appeared` is called. The
// one at the start is not when it is `known`, the process the store's client already talks to
// (or the one that last refused to open a client): the watcher has had that one's answers (a load
// it failed), and calling for it would have them asked again at once, and the watch set again,
// for ever.
//
// Lifetime: destroying it ends the watch; its handler goes once GIO lets go of it.
// Thread-safety: made and destroyed on the main thread; `appeared` is called on the main context
// of the thread that made it (the main thread). Time-outs: none; it never blocks.
class SecretServiceNameWatch final : public SecretStore::Watch {
 public:
  SecretServiceNameWatch(std::function<void()> appeared, std::string known);
  ~SecretServiceNameWatch() override;
  SecretServiceNameWatch(const SecretServiceNameWatch&) = delete;
  SecretServiceNameWatch& operator=(const SecretServiceNameWatch&) = delete;

 private:
  struct Handler {
    std::function<void()> appeared;
    std::string known;
    bool started = false;
  };

  static void onAppeared(GDBusConnection*, const gchar*, const gchar* owner, gpointer data);
  static void onVanished(GDBusConnection*, const gchar*, gpointer data);

  guint id_ = 0;
};

}  // namespace pelk::desktop
