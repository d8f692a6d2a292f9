/*
 * Opens a mutter remote-desktop session over the session bus and drives it by D-Bus calls. open()
 * asks the RemoteDesktop object for a new session path, wraps the bus and that path in an object
 * and sends Start. key() and the destructor both go through call(), which waits up to callLimitMs
 * for mutter's answer. The object owns the bus reference it is given.
 */
#include "bench/MutterRemoteDesktop.h"

#include <cstdio>
#include <utility>

namespace pelk::bench {

namespace {

constexpr const char* service = "org.gnome.Mutter.RemoteDesktop";
// Headless mutter composites in software: with a window filling a large monitor on a busy machine
// it has been seen busy for ten seconds around a program's start, before it answers.
constexpr int callLimitMs = 30000;

}  // namespace

MutterRemoteDesktop::MutterRemoteDesktop(GDBusConnection* bus, std::string session)
    : bus_(bus), session_(std::move(session)) {}

MutterRemoteDesktop::~MutterRemoteDesktop() {
  // Stop is sent before the bus reference is dropped, since call() still needs bus_.
  call("Stop", nullptr);
  g_object_unref(bus_);
}

std::unique_ptr<MutterRemoteDesktop> MutterRemoteDesktop::open() {
  const auto fail = [](const char* what, GError* error) {
    std::fprintf(stderr, "No input through %s: %s\n", what, error->message);
    g_error_free(error);
    return std::unique_ptr<MutterRemoteDesktop>();
  };
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) return fail("the session bus", error);
  // With no auto-start, a bus without mutter fails here rather than starting a service.
  GVariant* reply = g_dbus_connection_call_sync(bus, service, "/org/gnome/Mutter/RemoteDesktop", service, "CreateSession",
                                                nullptr, G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                                callLimitMs, nullptr, &error);
  if (!reply) {
    g_object_unref(bus);
    return fail("mutter's remote desktop", error);
  }
  const gchar* path = nullptr;
  // "&o" borrows the string from reply, so the path is copied into the object before reply is
  // unreffed.
  g_variant_get(reply, "(&o)", &path);
  auto session = std::make_unique<MutterRemoteDesktop>(bus, path);
  g_variant_unref(reply);
  // If Start fails, returning null destroys the session, which sends Stop and releases the bus.
  if (!session->call("Start", nullptr)) return nullptr;
  return session;
}

bool MutterRemoteDesktop::call(const char* method, GVariant* parameters) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus_, service, session_.c_str(), "org.gnome.Mutter.RemoteDesktop.Session",
                                                method, parameters, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                                callLimitMs, nullptr, &error);
  if (!reply) {
    std::fprintf(stderr, "mutter's remote desktop, %s: %s\n", method, error->message);
    g_error_free(error);
    return false;
  }
  g_variant_unref(reply);
  return true;
}

bool MutterRemoteDesktop::key(unsigned keysym, bool pressed) {
  return call("NotifyKeyboardKeysym", g_variant_new("(ub)", keysym, pressed));
}

}  // namespace pelk::bench
