#include "Tests/Support/Services/KeyringProcess.h"

#include <gio/gio.h>
#include <signal.h>

#include <stdexcept>
#include <string>

#include "Platform/Core/GLibOwners.h"
#include "Tests/Support/SessionBusConnection.h"

namespace pelk::test {

KeyringProcess::KeyringProcess() {
  const auto bus = core::GObjectRef<GDBusConnection>::adopt(newSessionBusConnection());
  if (!bus) throw std::runtime_error("no session bus");
  core::GErrorOwner error;
  const auto reply = core::GVariantRef::adopt(g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "GetConnectionUnixProcessID", g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error.out()));
  if (!reply) throw std::runtime_error(std::string("no Secret Service on the bus: ") + error.message());
  guint32 pid = 0;
  g_variant_get(reply.get(), "(u)", &pid);
  pid_ = static_cast<pid_t>(pid);
}

KeyringProcess::~KeyringProcess() {
  if (stopped_) resume();
}

void KeyringProcess::stop() {
  if (kill(pid_, SIGSTOP) != 0) throw std::runtime_error("cannot stop the keyring " + std::to_string(pid_));
  stopped_ = true;
}

void KeyringProcess::resume() {
  kill(pid_, SIGCONT);
  stopped_ = false;
}

}  // namespace pelk::test
