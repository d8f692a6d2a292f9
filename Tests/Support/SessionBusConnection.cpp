/*
 * Gives tests session-bus connections of their own and two ways to call the bus: one that runs the
 * main loop while it waits for the reply, and one that blocks to ask the bus who owns a name.
 * Connections are opened from the bus address rather than taken from the shared singleton, so each
 * one has its own unique name.
 */
#include "Tests/Support/SessionBusConnection.h"

#include <gtest/gtest.h>

#include "Tests/Support/MainLoopWait.h"

namespace pelk::test {

GDBusConnection* newSessionBusConnection() {
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!address) return nullptr;
  // With both flags, GIO authenticates as a client and registers with the bus, which gives the
  // connection its own unique name. An error is not reported; the call just gives null.
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address,
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  g_free(address);
  return connection;
}

GVariant* callIteratingMain(GDBusConnection* connection, const char* busName, const char* objectPath,
                            const char* interface, const char* method, GVariant* parameters) {
  // This lives on this stack frame and is filled in by the callback while the loop below runs.
  struct Outcome {
    bool done = false;
    GVariant* reply = nullptr;
  } outcome;
  g_dbus_connection_call(
      connection, busName, objectPath, interface, method, parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* out = static_cast<Outcome*>(data);
        // A null error argument means a failed call shows up only as a null reply.
        out->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
        out->done = true;
      },
      &outcome);
  // The callback is dispatched through the main context, so the reply can arrive only while that
  // context is iterated here. EXPECT_TRUE marks the test failed when the wait gives up.
  EXPECT_TRUE(iterateMainUntil([&] { return outcome.done; }));
  return outcome.reply;
}

std::string nameOwner(GDBusConnection* connection, const char* name) {
  GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "GetNameOwner", g_variant_new("(s)", name),
                                                G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  // When no one owns the name, the bus answers with an error, which arrives here as a null reply.
  if (!reply) return "";
  const gchar* owner = nullptr;
  // (&s) borrows the string from the variant, so it is copied into result before the unref.
  g_variant_get(reply, "(&s)", &owner);
  std::string result = owner;
  g_variant_unref(reply);
  return result;
}

}  // namespace pelk::test
