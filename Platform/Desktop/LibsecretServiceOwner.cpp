/*
 * Finds out which D-Bus connection owns the Secret Service, and tells whether an error means the
 * service's session is gone. nameOwner asks the bus daemon's GetNameOwner as one step of `steps`.
 * currentOwner asks about the name the client's proxy talks to, and secretServiceOwner opens the
 * session bus and asks about org.freedesktop.secrets. ownerOf makes no call and reads the owner
 * the proxy holds.
 */
#include "Platform/Desktop/LibsecretServiceOwner.h"

#include <string_view>

#include "Platform/Desktop/BoundedSteps.h"

namespace pelk::desktop::libsecretstore {

namespace {

// The unique bus name of the process that owns `name`; "" when none does or the bus did not say.
std::string nameOwner(GDBusConnection* bus, const gchar* name, BoundedSteps& steps) {
  core::GErrorOwner error;
  const auto reply = steps(error, [bus, name](GCancellable* cancellable, GError** out) {
    return core::GVariantRef::adopt(g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
        g_variant_new("(s)", name), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, -1, cancellable, out));
  });
  // Every failure, a step past its bound included, gives the empty string; the local error is
  // dropped.
  if (!reply) return {};
  const gchar* owner = nullptr;
  // "&s" borrows the string from `reply`, so it is copied into the returned std::string before
  // `reply` is released.
  g_variant_get(reply.get(), "(&s)", &owner);
  return owner ? owner : "";
}

}  // namespace

bool sessionGone(const core::GErrorOwner& error) {
  if (!error) return false;
  // The remote D-Bus error name is compared when the error carries one; otherwise the message text
  // of a plain D-Bus error is matched.
  if (core::GChars name{g_dbus_error_get_remote_error(error.get())}) {
    return name.string() == "org.freedesktop.Secret.Error.NoSession";
  }
  return error.matches(G_IO_ERROR, G_IO_ERROR_DBUS_ERROR) &&
         std::string_view(error.message()) == "The session wrapping the secret does not exist";
}

std::string currentOwner(SecretService* client, BoundedSteps& steps) {
  GDBusProxy* proxy = G_DBUS_PROXY(client);
  return nameOwner(g_dbus_proxy_get_connection(proxy), g_dbus_proxy_get_name(proxy), steps);
}

std::string secretServiceOwner(BoundedSteps& steps) {
  core::GErrorOwner error;
  // Getting the session bus is not a step of `steps`, so only the GetNameOwner call is bounded.
  const auto bus = core::GObjectRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (!bus) return {};
  return nameOwner(bus.get(), "org.freedesktop.secrets", steps);
}

std::string ownerOf(SecretService* client) {
  const core::GChars owner{g_dbus_proxy_get_name_owner(G_DBUS_PROXY(client))};
  return owner ? owner.string() : "";
}

}  // namespace pelk::desktop::libsecretstore
