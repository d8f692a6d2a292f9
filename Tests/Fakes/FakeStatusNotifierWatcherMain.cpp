// pelk-fake-statusnotifier-watcher RECORD_FILE
//
// A StatusNotifier watcher for tests: owns org.kde.StatusNotifierWatcher on the session bus,
// accepts RegisterStatusNotifierItem as a panel's watcher does, and appends one line per
// registration to RECORD_FILE: "<service> <sender>". It also says that a host is present, so
// items behave as under a real panel. Ends cleanly on SIGTERM or SIGINT (releasing the name, so
// a test can stop it and start it again), and with status 1 when it cannot take the name.
#include <gio/gio.h>
#include <glib-unix.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr const char* watcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* watcherPath = "/StatusNotifierWatcher";

constexpr const char* introspectionXML = R"XML(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
)XML";

struct Watcher {
  std::string recordPath;
  std::vector<std::string> items;
  GMainLoop* loop = nullptr;
  int status = 0;
};

void record(const Watcher& watcher, const std::string& line) {
  if (FILE* file = std::fopen(watcher.recordPath.c_str(), "a")) {
    std::fprintf(file, "%s\n", line.c_str());
    std::fclose(file);
  }
}

void onMethodCall(GDBusConnection* connection, const gchar* sender, const gchar*, const gchar* interface,
                  const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto* watcher = static_cast<Watcher*>(data);
  const gchar* service = nullptr;
  g_variant_get(parameters, "(&s)", &service);
  if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
    // As the real watchers do: a bare object path means "at the caller's unique name".
    const std::string item = service[0] == '/' ? std::string(sender) : std::string(service);
    watcher->items.push_back(item);
    record(*watcher, item + " " + sender);
    g_dbus_connection_emit_signal(connection, nullptr, watcherPath, interface, "StatusNotifierItemRegistered",
                                  g_variant_new("(s)", item.c_str()), nullptr);
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* onGetProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                        GError** error, gpointer data) {
  auto* watcher = static_cast<Watcher*>(data);
  if (g_strcmp0(property, "RegisteredStatusNotifierItems") == 0) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
    for (const std::string& item : watcher->items) g_variant_builder_add(&builder, "s", item.c_str());
    return g_variant_builder_end(&builder);
  }
  if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
  if (g_strcmp0(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", property);
  return nullptr;
}

gboolean onSignal(gpointer data) {
  g_main_loop_quit(static_cast<Watcher*>(data)->loop);
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s RECORD_FILE\n", argv[0]);
    return 2;
  }
  Watcher watcher;
  watcher.recordPath = argv[1];
  watcher.loop = g_main_loop_new(nullptr, FALSE);

  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::fprintf(stderr, "fake watcher: no session bus: %s\n", error->message);
    return 1;
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspectionXML, nullptr);
  static const GDBusInterfaceVTable vtable = {&onMethodCall, &onGetProperty, nullptr, {}};
  const guint registration =
      g_dbus_connection_register_object(bus, watcherPath, node->interfaces[0], &vtable, &watcher, nullptr, &error);
  if (registration == 0) {
    std::fprintf(stderr, "fake watcher: cannot export: %s\n", error->message);
    return 1;
  }
  const guint owner = g_bus_own_name_on_connection(
      bus, watcherName, G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, nullptr,
      [](GDBusConnection*, const gchar*, gpointer data) {
        auto* state = static_cast<Watcher*>(data);
        std::fprintf(stderr, "fake watcher: cannot own %s\n", watcherName);
        state->status = 1;
        g_main_loop_quit(state->loop);
      },
      &watcher, nullptr);
  g_unix_signal_add(SIGTERM, &onSignal, &watcher);
  g_unix_signal_add(SIGINT, &onSignal, &watcher);

  g_main_loop_run(watcher.loop);

  g_bus_unown_name(owner);
  g_dbus_connection_unregister_object(bus, registration);
  // The name is released only once the bus has our request: flush before leaving.
  g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  g_dbus_node_info_unref(node);
  g_object_unref(bus);
  g_main_loop_unref(watcher.loop);
  return watcher.status;
}
