/*
 * Carries out KeyringControl's requests as blocking D-Bus calls to org.freedesktop.secrets, on the
 * connection opened at construction. Every request goes through call(), which turns a failed call
 * into std::runtime_error that names the method and gives GLib's message. lock(), unlock() and
 * isLocked() first resolve the "default" alias to a collection path with ReadAlias. unlock() and
 * createCollection() pass the password through plainSecret(), which opens a new "plain" session on
 * each use.
 */
#include "Tests/Support/Services/KeyringControl.h"

#include <cstring>
#include <stdexcept>

#include "Tests/Support/SessionBusConnection.h"

namespace pelk::test {

namespace {
constexpr const char* secretsName = "org.freedesktop.secrets";
constexpr const char* servicePath = "/org/freedesktop/secrets";
constexpr const char* serviceInterface = "org.freedesktop.Secret.Service";
constexpr const char* guiltRiddenInterface = "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface";
}  // namespace

KeyringControl::KeyringControl() : bus_(core::GObjectRef<GDBusConnection>::adopt(newSessionBusConnection())) {
  // Without a connection, no later call could work, so construction fails at once.
  if (!bus_) throw std::runtime_error("no session bus");
}

core::GVariantRef KeyringControl::call(const char* path, const char* interface, const char* method,
                                       GVariant* parameters, const char* replyType) {
  core::GErrorOwner error;
  // NO_AUTO_START makes a call fail when no service owns the name, instead of letting the bus
  // start one; -1 keeps GDBus's default time-out.
  auto reply = core::GVariantRef::adopt(g_dbus_connection_call_sync(
      bus_.get(), secretsName, path, interface, method, parameters,
      replyType ? G_VARIANT_TYPE(replyType) : nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, error.out()));
  if (!reply) throw std::runtime_error(std::string(method) + ": " + error.message());
  return reply;
}

std::string KeyringControl::defaultCollection() {
  const auto reply = call(servicePath, serviceInterface, "ReadAlias", g_variant_new("(s)", "default"), "(o)");
  const gchar* path = nullptr;
  // "&o" borrows the path from the reply; the return copies it into a std::string before the reply
  // is freed.
  g_variant_get(reply.get(), "(&o)", &path);
  return path;
}

bool KeyringControl::isLocked() {
  const std::string collection = defaultCollection();
  const auto reply = call(collection.c_str(), "org.freedesktop.DBus.Properties", "Get",
                          g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"), "(v)");
  core::GVariantRef value;
  g_variant_get(reply.get(), "(v)", value.out());
  return g_variant_get_boolean(value.get());
}

void KeyringControl::lock() { lock(defaultCollection()); }

void KeyringControl::lock(const std::string& collection) {
  const gchar* paths[] = {collection.c_str(), nullptr};
  // The reply lists what was locked, plus a prompt path; both are dropped.
  call(servicePath, serviceInterface, "Lock", g_variant_new("(^ao)", paths), "(aoo)");
}

GVariant* KeyringControl::plainSecret(const char* password) {
  // A "plain" session carries the password as it is, over our own connection.
  const auto opened =
      call(servicePath, serviceInterface, "OpenSession", g_variant_new("(sv)", "plain", g_variant_new_string("")), "(vo)");
  const gchar* session = nullptr;
  // The session's output is skipped, since a "plain" session returns nothing useful there.
  g_variant_get(opened.get(), "(v&o)", nullptr, &session);
  // The Secret struct is (session, parameters, value, content type); the password goes in as its
  // bytes without a terminating NUL.
  return g_variant_new("(o@ay@ays)", session, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
                       g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password, std::strlen(password), 1),
                       "text/plain");
}

void KeyringControl::unlock(const char* password) {
  const std::string collection = defaultCollection();
  // A null reply type accepts whatever the call returns, and the "@" takes over the floating
  // secret variant.
  call(servicePath, guiltRiddenInterface, "UnlockWithMasterPassword",
       g_variant_new("(o@(oayays))", collection.c_str(), plainSecret(password)), nullptr);
}

std::string KeyringControl::createCollection(const char* label, const char* password) {
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Collection.Label", g_variant_new_string(label));
  const auto reply = call(servicePath, guiltRiddenInterface, "CreateWithMasterPassword",
                          g_variant_new("(a{sv}@(oayays))", &properties, plainSecret(password)), "(o)");
  const gchar* path = nullptr;
  g_variant_get(reply.get(), "(&o)", &path);
  return path;
}

void KeyringControl::remove(const std::string& collection) {
  // Delete's reply, a prompt path, is not followed.
  call(collection.c_str(), "org.freedesktop.Secret.Collection", "Delete", nullptr, "(o)");
}

}  // namespace pelk::test
