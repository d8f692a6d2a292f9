#include "Tests/Support/Services/FakeSystemPrompter.h"

#include <stdexcept>
#include <string>
#include <utility>

#include "Tests/Support/MainLoopWait.h"
#include "Tests/Support/SessionBusConnection.h"

namespace pelk::test {

namespace {

constexpr const char* prompterName = "org.gnome.keyring.SystemPrompter";
constexpr const char* prompterPath = "/org/gnome/keyring/Prompter";

constexpr const char* introspection = R"XML(
<node>
  <interface name="org.gnome.keyring.internal.Prompter">
    <method name="BeginPrompting"><arg name="callback" type="o" direction="in"/></method>
    <method name="PerformPrompt">
      <arg name="callback" type="o" direction="in"/><arg name="type" type="s" direction="in"/>
      <arg name="properties" type="a{sv}" direction="in"/><arg name="exchange" type="s" direction="in"/>
    </method>
    <method name="StopPrompting"><arg name="callback" type="o" direction="in"/></method>
  </interface>
</node>)XML";

void refuse(GDBusMethodInvocation* invocation) {
  g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                             "No one is there to answer");
}

}  // namespace

FakeSystemPrompter::FakeSystemPrompter(Mode mode) : mode_(mode) {
  connection_ = core::GObjectRef<GDBusConnection>::adopt(newSessionBusConnection());
  if (!connection_) throw std::runtime_error("no session bus");
  node_.reset(g_dbus_node_info_new_for_xml(introspection, nullptr));
  static const GDBusInterfaceVTable vtable = {&FakeSystemPrompter::onCall, nullptr, nullptr, {}};
  registration_ = g_dbus_connection_register_object(connection_.get(), prompterPath, node_->interfaces[0], &vtable,
                                                    this, nullptr, nullptr);
  owner_ = g_bus_own_name_on_connection(
      connection_.get(), prompterName, G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, gpointer self) { static_cast<FakeSystemPrompter*>(self)->owned_ = true; },
      nullptr, this, nullptr);
  if (!iterateMainUntil([&] { return owned_; })) throw std::runtime_error("the prompter never owned its name");
}

void FakeSystemPrompter::cancelDialog() {
  if (!open_) return;
  const auto [caller, callback] = *std::exchange(open_, std::nullopt);
  g_dbus_connection_call(connection_.get(), caller.c_str(), callback.c_str(),
                         "org.gnome.keyring.internal.Prompter.Callback", "PromptReady",
                         g_variant_new("(s@a{sv}s)", "no", g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0), ""),
                         nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
}

FakeSystemPrompter::~FakeSystemPrompter() {
  g_bus_unown_name(owner_);
  g_dbus_connection_unregister_object(connection_.get(), registration_);
  g_dbus_connection_flush_sync(connection_.get(), nullptr, nullptr);
}

void FakeSystemPrompter::onCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                                GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto* self = static_cast<FakeSystemPrompter*>(data);
  if (g_strcmp0(method, "BeginPrompting") == 0) {
    ++self->requests_;
    if (self->mode_ == Mode::refuse) {
      refuse(invocation);
      return;
    }
    const gchar* path = nullptr;
    g_variant_get(parameters, "(&o)", &path);
    const std::string callback = path;
    const std::string caller = g_dbus_method_invocation_get_sender(invocation);
    g_dbus_method_invocation_return_value(invocation, nullptr);
    // Ready for the question: the keyring asks it with PerformPrompt.
    g_dbus_connection_call(self->connection_.get(), caller.c_str(), callback.c_str(),
                           "org.gnome.keyring.internal.Prompter.Callback", "PromptReady",
                           g_variant_new("(s@a{sv}s)", "", g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0), ""),
                           nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    return;
  }
  if (g_strcmp0(method, "PerformPrompt") == 0) {
    ++self->shown_;  // the dialog is up, and stays unanswered
    const gchar* path = nullptr;
    g_variant_get(parameters, "(&o&s@a{sv}&s)", &path, nullptr, nullptr, nullptr);
    self->open_ = {g_dbus_method_invocation_get_sender(invocation), path};
  } else if (g_strcmp0(method, "StopPrompting") == 0) {
    ++self->stopped_;
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

}  // namespace pelk::test
