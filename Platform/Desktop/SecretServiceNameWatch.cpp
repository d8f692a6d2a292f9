/*
 * Watches the session bus for owners of the Secret Service name and calls the stored callback for
 * each owner GIO reports, except a first report naming the known owner. GIO owns the heap Handler
 * and deletes it through the destroy notify once the watch ends.
 */
#include "Platform/Desktop/SecretServiceNameWatch.h"

#include <utility>

namespace pelk::desktop {

SecretServiceNameWatch::SecretServiceNameWatch(std::function<void()> appeared, std::string known) {
  // GIO calls back on the main context of the thread that watches (the main thread).
  id_ = g_bus_watch_name(G_BUS_TYPE_SESSION, "org.freedesktop.secrets", G_BUS_NAME_WATCHER_FLAGS_NONE,
                         &SecretServiceNameWatch::onAppeared, &SecretServiceNameWatch::onVanished,
                         new Handler{std::move(appeared), std::move(known)},
                         [](gpointer data) { delete static_cast<Handler*>(data); });
}

SecretServiceNameWatch::~SecretServiceNameWatch() { g_bus_unwatch_name(id_); }

void SecretServiceNameWatch::onAppeared(GDBusConnection*, const gchar*, const gchar* owner, gpointer data) {
  auto* handler = static_cast<Handler*>(data);
  // std::exchange sets started and returns its old value, so only a first report is checked: known
  // ":1.7" appearing first returns, while ":1.7" reported after a vanish calls.
  if (!std::exchange(handler->started, true) && handler->known == owner) return;
  handler->appeared();
}

void SecretServiceNameWatch::onVanished(GDBusConnection*, const gchar*, gpointer data) {
  static_cast<Handler*>(data)->started = true;
}

}  // namespace pelk::desktop
