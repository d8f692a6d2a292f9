// pelk-fake-notifications --log FILE [--fail ERROR-NAME MESSAGE] [--markup]
//
// A freedesktop notification server for tests. It owns org.freedesktop.Notifications on the
// session bus (DBUS_SESSION_BUS_ADDRESS), waiting in the bus's queue while another owner holds
// the name, and prints "ready" on standard output once it owns it. Each Notify call is appended
// to FILE as one JSON object per line, before the reply is sent, and answered with the next id
// (or, for a replacement, the id it replaces). With --fail every Notify is still recorded and
// then answered with that D-Bus error. Ends on SIGTERM or SIGINT.
#include <gio/gio.h>
#include <glib-unix.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace {

// Parsed in main; only the first interface is registered, and onMethodCall routes its four methods
// by name.
constexpr const char* introspection = R"(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" name="app_name" direction="in"/>
      <arg type="u" name="replaces_id" direction="in"/>
      <arg type="s" name="app_icon" direction="in"/>
      <arg type="s" name="summary" direction="in"/>
      <arg type="s" name="body" direction="in"/>
      <arg type="as" name="actions" direction="in"/>
      <arg type="a{sv}" name="hints" direction="in"/>
      <arg type="i" name="expire_timeout" direction="in"/>
      <arg type="u" name="id" direction="out"/>
    </method>
    <method name="CloseNotification">
      <arg type="u" name="id" direction="in"/>
    </method>
    <method name="GetCapabilities">
      <arg type="as" name="capabilities" direction="out"/>
    </method>
    <method name="GetServerInformation">
      <arg type="s" name="name" direction="out"/>
      <arg type="s" name="vendor" direction="out"/>
      <arg type="s" name="version" direction="out"/>
      <arg type="s" name="spec_version" direction="out"/>
    </method>
  </interface>
</node>)";

// Shared with every GLib callback through the user-data pointer and kept on main's stack for the
// whole loop. lastId is the last id handed to a new notification, so the first one gets 1.
struct Server {
  std::string logPath;
  std::optional<std::pair<std::string, std::string>> failure;
  bool bodyMarkup = false;  // advertise the "body-markup" capability
  guint32 lastId = 0;
  GMainLoop* loop = nullptr;
  GDBusNodeInfo* node = nullptr;
};

// Strings, booleans, bytes and 32-bit integers map straight to JSON. Any other hint type is stored
// as GVariant's printed text with type annotations, so its type can still be seen in the log.
nlohmann::json hintValue(GVariant* value) {
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) return g_variant_get_string(value, nullptr);
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) return static_cast<bool>(g_variant_get_boolean(value));
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_BYTE)) return g_variant_get_byte(value);
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT32)) return g_variant_get_int32(value);
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) return g_variant_get_uint32(value);
  gchar* text = g_variant_print(value, TRUE);
  nlohmann::json printed = text;
  g_free(text);
  return printed;
}

void notify(Server& server, GVariant* parameters, GDBusMethodInvocation* invocation) {
  const gchar* appName = nullptr;
  guint32 replacesId = 0;
  const gchar* appIcon = nullptr;
  const gchar* summary = nullptr;
  const gchar* body = nullptr;
  GVariantIter* actions = nullptr;
  GVariantIter* hints = nullptr;
  gint32 expireTimeout = 0;
  // The & formats borrow strings from `parameters`, so they stay valid only while that variant
  // lives; the two iterators are owned here and freed below.
  g_variant_get(parameters, "(&su&s&s&sasa{sv}i)", &appName, &replacesId, &appIcon, &summary, &body, &actions, &hints,
                &expireTimeout);

  nlohmann::json record = {{"app_name", appName}, {"replaces_id", replacesId}, {"app_icon", appIcon},
                           {"summary", summary},  {"body", body},            {"expire_timeout", expireTimeout}};
  record["actions"] = nlohmann::json::array();
  const gchar* action = nullptr;
  while (g_variant_iter_next(actions, "&s", &action)) record["actions"].push_back(action);
  g_variant_iter_free(actions);
  record["hints"] = nlohmann::json::object();
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  // Each {&sv} step hands back a new reference to the boxed value, released after conversion. A
  // repeated key keeps its last value.
  while (g_variant_iter_next(hints, "{&sv}", &key, &value)) {
    record["hints"][key] = hintValue(value);
    g_variant_unref(value);
  }
  g_variant_iter_free(hints);

  // A non-zero replaces_id is echoed back and leaves the counter alone: with lastId 3, replaces_id
  // 0 answers 4, and a later replaces_id 2 answers 2 while lastId stays 4.
  const guint32 id = replacesId != 0 ? replacesId : ++server.lastId;
  // With --fail the counter still advances, but the logged id is null because no id is sent.
  record["id"] = server.failure ? nlohmann::json(nullptr) : nlohmann::json(id);
  {
    // The file is opened, appended to and closed before the reply goes out, so a caller that has
    // its answer finds the line already in the log.
    std::ofstream log(server.logPath, std::ios::app);
    log << record.dump() << '\n';
  }
  if (server.failure) {
    g_dbus_method_invocation_return_dbus_error(invocation, server.failure->first.c_str(), server.failure->second.c_str());
  } else {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
  }
}

void onMethodCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
                  GDBusMethodInvocation* invocation, gpointer data) {
  auto& server = *static_cast<Server*>(data);
  if (std::strcmp(method, "Notify") == 0) {
    notify(server, parameters, invocation);
  } else if (std::strcmp(method, "GetCapabilities") == 0) {
    // Both arrays end in NULL, as the ^as format needs; --markup only adds "body-markup".
    const gchar* plain[] = {"body", "sound", nullptr};
    const gchar* withMarkup[] = {"body", "body-markup", "sound", nullptr};
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(^as)", server.bodyMarkup ? withMarkup : plain));
  } else if (std::strcmp(method, "GetServerInformation") == 0) {
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(ssss)", "pelk-fake-notifications", "Pelk", "1.0", "1.2"));
  } else {
    // CloseNotification gets an empty reply, and nothing about open notifications is tracked.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
}

// Only method calls are handled; the introspection declares no properties, so the get and set
// hooks stay empty.
const GDBusInterfaceVTable vtable = {onMethodCall, nullptr, nullptr, {}};

// Runs once the connection is made, ahead of onNameAcquired, so the object is already registered
// when "ready" is printed. A registration failure ends the loop.
void onBusAcquired(GDBusConnection* connection, const gchar*, gpointer data) {
  auto& server = *static_cast<Server*>(data);
  GError* error = nullptr;
  if (!g_dbus_connection_register_object(connection, "/org/freedesktop/Notifications", server.node->interfaces[0],
                                         &vtable, &server, nullptr, &error)) {
    std::fprintf(stderr, "pelk-fake-notifications: %s\n", error->message);
    g_error_free(error);
    g_main_loop_quit(server.loop);
  }
}

// When stdout is not a terminal it is fully buffered, so without the flush "ready" could sit in
// the buffer while the reader waits.
void onNameAcquired(GDBusConnection*, const gchar*, gpointer) {
  std::printf("ready\n");
  std::fflush(stdout);
}

void onNameLost(GDBusConnection* connection, const gchar*, gpointer data) {
  // Without a connection there is no bus to serve; a name taken away ends the server.
  if (!connection) std::fprintf(stderr, "pelk-fake-notifications: no session bus\n");
  g_main_loop_quit(static_cast<Server*>(data)->loop);
}

// Returning G_SOURCE_REMOVE drops the handler after the first signal; quitting the loop lets main
// release the name and clean up.
gboolean onSignal(gpointer data) {
  g_main_loop_quit(static_cast<Server*>(data)->loop);
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  Server server;
  // An unknown flag, or a flag missing its values, clears logPath so that the usage check rejects
  // the whole command line: "--fail X" with no message falls into the else branch.
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--log" && i + 1 < argc) {
      server.logPath = argv[++i];
    } else if (argument == "--markup") {
      server.bodyMarkup = true;
    } else if (argument == "--fail" && i + 2 < argc) {
      server.failure.emplace(argv[i + 1], argv[i + 2]);
      i += 2;
    } else {
      server.logPath.clear();
      break;
    }
  }
  if (server.logPath.empty()) {
    std::fprintf(stderr, "usage: pelk-fake-notifications --log FILE [--fail ERROR-NAME MESSAGE] [--markup]\n");
    return 2;
  }

  server.node = g_dbus_node_info_new_for_xml(introspection, nullptr);
  server.loop = g_main_loop_new(nullptr, FALSE);
  // These handlers are dispatched by the default main context, so they run inside the loop rather
  // than in an asynchronous signal handler.
  g_unix_signal_add(SIGTERM, onSignal, &server);
  g_unix_signal_add(SIGINT, onSignal, &server);
  // With no flags the request queues behind a current owner instead of failing, and onNameAcquired
  // fires only when this process becomes the primary owner.
  const guint owner = g_bus_own_name(G_BUS_TYPE_SESSION, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
                                     onBusAcquired, onNameAcquired, onNameLost, &server, nullptr);
  g_main_loop_run(server.loop);
  // Releasing the name after the loop lets a queued server take over.
  g_bus_unown_name(owner);
  g_main_loop_unref(server.loop);
  g_dbus_node_info_unref(server.node);
  return 0;
}
