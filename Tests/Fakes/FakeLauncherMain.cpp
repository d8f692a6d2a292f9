// pelk-fake-launcher [--no-token|--startup-id] [--until-focus-lost] LOG PROGRAM [ARGS...]: a
// launcher as a browser or a file manager is one. It shows a small window and, once the user acts in
// it, starts PROGRAM with the token that lets the started program's window come forward, asked of
// the display through GDK's launch context. On Wayland it hands the token over in
// XDG_ACTIVATION_TOKEN alone, as browsers do; with --startup-id, and always on X, in
// DESKTOP_STARTUP_ID, as GLib 2.74's launch context does (a file manager, the desktop's own
// launcher); with --no-token, not at all. It writes one line per step to LOG:
//   "launched TOKEN"   PROGRAM started with TOKEN ("none" with --no-token)
//   "ended"            PROGRAM ended
//   "focus lost"       the launcher's window lost the focus
//   "focus kept"       the launcher's window still had the focus when it stopped looking
// and then exits.
//
// pelk-fake-launcher --entry [--no-token] [--until-focus-lost] LOG DESKTOP_ID [ADDRESS...]: the same
// launcher opening ADDRESS (or, without one, starting the application) through the desktop entry
// DESKTOP_ID, as a desktop's launchers do with GIO: found through XDG_DATA_DIRS, launched with the
// display's launch context (a plain one with --no-token). When the entry is D-Bus activatable, GIO
// calls the application's Open or Activate with the token in the call's platform data and no
// process is started: the first line is then "opened TOKEN", as the call leaves, and "ended"
// follows once it was answered (on Wayland, "focus lost" may come first: the launcher stops there).
// Otherwise GIO starts the entry's program, and the lines are those above.
//
// pelk-fake-launcher --tray-host [--no-token] [--until-focus-lost] [--take-back] LOG ITEM: a tray
// host on Wayland, as KDE's panel is one. At the user's act in its window it asks the display for a
// token the same way, hands it to the StatusNotifierItem that owns the bus name ITEM with
// ProvideXdgActivationToken (not with --no-token), and calls the item's Activate(0, 0), as the
// host does when its icon is clicked. It writes "activated TOKEN" ("none" with --no-token), then
// "focus lost" or "focus kept" as above. With --take-back, once it lost the focus, it takes it back
// a second later as a user does with the keyboard (Alt+Tab, which mutter's own key bindings serve
// by focusing the window used before), writes "focus back" when its window has the focus again, and
// exits a second later.
//
// How long it looks at its focus (on Wayland): it writes "focus lost" as soon as its window loses
// the focus. Otherwise it writes "focus kept" one second after the hand-off's end (PROGRAM ended,
// the D-Bus call or Activate answered): a short window, for a check that the focus stays, which a
// client that takes the focus later than that passes. With --until-focus-lost, for a check that the
// focus moves, it looks until the give-up bound (60 s after its start) instead: a client slow to
// show its window, on a loaded machine, still gets the focus in time, and one that never takes it
// gets "focus kept".
//
// The user's act: on Wayland, the compositor lets a window take the focus only for a token made
// during a user's input in the focused window, so the launcher waits for its window to be
// focused and presses Enter in it through mutter's remote-desktop input (the D-Bus interface
// org.gnome.Mutter.RemoteDesktop), as a user pressing Enter on a link. On X (no window manager on
// the virtual display), it launches once its window is shown, and only reports "launched" and
// "ended". Anything else that has not happened by the give-up bound ends it with "error gave up"
// (a focus watched until it is lost ends there with "focus kept", as above).
#include <gdk/gdk.h>
#include <gio/gdesktopappinfo.h>
#include <gtk/gtk.h>
#include <signal.h>

#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/wayland/gdkwayland.h>
#endif

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr guint settleMilliseconds = 1000;
constexpr guint giveUpSeconds = 60;

enum class Token { activationToken, startupId, none };

struct Launcher {
  std::FILE* log = nullptr;
  std::vector<std::string> command;
  Token token = Token::activationToken;
  // The token handed over in XDG_ACTIVATION_TOKEN, when it is.
  std::string activationToken;
  // As a tray host: the item's bus name, and whether to take the focus back once it is lost.
  std::string trayItem;
  bool takeBack = false;
  // PROGRAM names a desktop entry (--entry).
  bool entry = false;
  // Look at the focus until it is lost, not for a second (--until-focus-lost).
  bool untilFocusLost = false;
  // The hand-off ended: from here the focus is watched.
  bool watchingFocus = false;
  bool focusLost = false;
  bool focusBack = false;
  bool wayland = false;
  GtkWidget* window = nullptr;
  GMainLoop* loop = nullptr;
  GDBusConnection* bus = nullptr;
  std::string remoteDesktopSession;
  bool launched = false;
  bool keyboardReady = false;
  GPid child = 0;
  bool done = false;
};

void note(Launcher& launcher, const std::string& line) {
  std::fprintf(launcher.log, "%s\n", line.c_str());
  std::fflush(launcher.log);
}

void finish(Launcher& launcher, const char* line) {
  if (launcher.done) return;
  launcher.done = true;
  if (line) note(launcher, line);
  g_main_loop_quit(launcher.loop);
}

bool focused(Launcher& launcher) {
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(launcher.window));
  return surface && (gdk_toplevel_get_state(GDK_TOPLEVEL(surface)) & GDK_TOPLEVEL_STATE_FOCUSED) != 0;
}

bool remoteDesktop(Launcher& launcher, const char* method, GVariant* parameters) {
  const bool session = !launcher.remoteDesktopSession.empty();
  GError* error = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(launcher.bus, "org.gnome.Mutter.RemoteDesktop",
                                  session ? launcher.remoteDesktopSession.c_str() : "/org/gnome/Mutter/RemoteDesktop",
                                  session ? "org.gnome.Mutter.RemoteDesktop.Session" : "org.gnome.Mutter.RemoteDesktop",
                                  method, parameters, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 10000, nullptr, &error);
  if (!reply) {
    note(launcher, std::string("error ") + method + ": " + error->message);
    g_error_free(error);
    return false;
  }
  if (!session) {
    const gchar* path = nullptr;
    g_variant_get(reply, "(&o)", &path);
    launcher.remoteDesktopSession = path;
  }
  g_variant_unref(reply);
  return true;
}

bool pressKey(Launcher& launcher, guint keysym) {
  return remoteDesktop(launcher, "NotifyKeyboardKeysym", g_variant_new("(ub)", keysym, TRUE)) &&
         remoteDesktop(launcher, "NotifyKeyboardKeysym", g_variant_new("(ub)", keysym, FALSE));
}

bool zombie(GPid pid) {
  gchar* stat = nullptr;
  if (!g_file_get_contents(("/proc/" + std::to_string(pid) + "/stat").c_str(), &stat, nullptr, nullptr)) return false;
  // "pid (name) state ...": the name may hold spaces and parentheses, the state follows the last ')'.
  const char* end = std::strrchr(stat, ')');
  const bool ended = end && end[1] == ' ' && end[2] == 'Z';
  g_free(stat);
  return ended;
}

gboolean settled(gpointer data) {
  auto& launcher = *static_cast<Launcher*>(data);
  if (!launcher.focusLost) finish(launcher, focused(launcher) ? "focus kept" : "focus lost");
  return G_SOURCE_REMOVE;
}

// From the hand-off's end, the launcher looks at its focus: "focus lost" comes from stateChanged as
// soon as it is, "focus kept" from settled once the launcher stops looking.
void watchFocus(Launcher& launcher) {
  launcher.watchingFocus = true;
  if (!launcher.untilFocusLost) g_timeout_add(settleMilliseconds, settled, &launcher);
}

// The end of the hand-off: the launched program's, or the D-Bus call's answer.
void handedOver(Launcher& launcher) {
  note(launcher, "ended");
  if (!launcher.wayland) return finish(launcher, nullptr);
  watchFocus(launcher);
}

gboolean childGone(gpointer data) {
  auto& launcher = *static_cast<Launcher*>(data);
  // Started apart from the launcher (GLib reparents it), so its end is seen by polling; a process
  // that ended but that nobody has reaped yet has ended too.
  if (kill(launcher.child, 0) == 0 && !zombie(launcher.child)) return G_SOURCE_CONTINUE;
  handedOver(launcher);
  return G_SOURCE_REMOVE;
}

void launched(GAppLaunchContext*, GAppInfo*, GVariant* platformData, gpointer data) {
  auto& launcher = *static_cast<Launcher*>(data);
  const gchar* token = nullptr;
  g_variant_lookup(platformData, "startup-notification-id", "&s", &token);
  gint pid = 0;
  g_variant_lookup(platformData, "pid", "i", &pid);
  launcher.child = pid;
  if (!launcher.activationToken.empty()) token = launcher.activationToken.c_str();
  // GIO gives no process for an application it reached over D-Bus; that launch was noted as it
  // started.
  if (launcher.entry && pid == 0) return;
  note(launcher, std::string("launched ") + (token && *token ? token : "none"));
}

// A launch through GIO's D-Bus path, as it starts: the client may take the focus before GIO has its
// answer.
void openStarted(GAppLaunchContext*, GAppInfo*, GVariant* platformData, gpointer data) {
  auto& launcher = *static_cast<Launcher*>(data);
  const gchar* token = nullptr;
  if (platformData) g_variant_lookup(platformData, "startup-notification-id", "&s", &token);
  note(launcher, std::string("opened ") + (token && *token ? token : "none"));
}

bool callItem(Launcher& launcher, const char* method, GVariant* parameters) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(launcher.bus, launcher.trayItem.c_str(), "/StatusNotifierItem",
                                                "org.kde.StatusNotifierItem", method, parameters, nullptr,
                                                G_DBUS_CALL_FLAGS_NO_AUTO_START, 10000, nullptr, &error);
  if (!reply) {
    note(launcher, std::string("error ") + method + ": " + error->message);
    g_error_free(error);
    return false;
  }
  g_variant_unref(reply);
  return true;
}

// The token is made for the host's own window during the user's act, as for a program started
// from it; the item's window is then presented with it.
void activateItem(Launcher& launcher) {
  std::string token;
  if (launcher.token != Token::none) {
    GAppLaunchContext* display =
        G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(gtk_widget_get_display(launcher.window)));
    // GLib wants the application the token is for; GDK's token does not depend on it.
    GAppInfo* info = g_app_info_create_from_commandline("true", "Item", G_APP_INFO_CREATE_NONE, nullptr);
    gchar* made = info ? g_app_launch_context_get_startup_notify_id(display, info, nullptr) : nullptr;
    token = made ? made : "";
    g_free(made);
    if (info) g_object_unref(info);
    g_object_unref(display);
    if (token.empty()) return finish(launcher, "error the display gave no token");
    if (!callItem(launcher, "ProvideXdgActivationToken", g_variant_new("(s)", token.c_str()))) {
      return finish(launcher, nullptr);
    }
  }
  if (!callItem(launcher, "Activate", g_variant_new("(ii)", 0, 0))) return finish(launcher, nullptr);
  note(launcher, "activated " + (token.empty() ? std::string("none") : token));
  watchFocus(launcher);
}

void entryLaunched(GObject* info, GAsyncResult* result, gpointer data) {
  auto& launcher = *static_cast<Launcher*>(data);
  GError* error = nullptr;
  if (!g_app_info_launch_uris_finish(G_APP_INFO(info), result, &error)) {
    note(launcher, std::string("error launch: ") + error->message);
    g_error_free(error);
    return finish(launcher, nullptr);
  }
  if (launcher.child == 0) return handedOver(launcher);
  g_timeout_add(20, childGone, &launcher);
}

void launchEntry(Launcher& launcher) {
  GDesktopAppInfo* info = g_desktop_app_info_new(launcher.command.front().c_str());
  if (!info) return finish(launcher, ("error no desktop entry " + launcher.command.front()).c_str());
  GList* addresses = nullptr;
  for (auto address = launcher.command.rbegin(); address + 1 != launcher.command.rend(); ++address) {
    addresses = g_list_prepend(addresses, address->data());
  }
  GAppLaunchContext* context =
      launcher.token == Token::none
          ? g_app_launch_context_new()
          : G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(gtk_widget_get_display(launcher.window)));
  g_signal_connect(context, "launched", G_CALLBACK(launched), &launcher);
  if (g_desktop_app_info_get_boolean(info, G_KEY_FILE_DESKTOP_KEY_DBUS_ACTIVATABLE)) {
    g_signal_connect(context, "launch-started", G_CALLBACK(openStarted), &launcher);
  }
  g_app_info_launch_uris_async(G_APP_INFO(info), addresses, context, nullptr, entryLaunched, &launcher);
  g_list_free(addresses);
  g_object_unref(context);
  g_object_unref(info);
}

gboolean takeFocusBack(gpointer data) {
  auto& launcher = *static_cast<Launcher*>(data);
  const bool pressed = remoteDesktop(launcher, "NotifyKeyboardKeysym", g_variant_new("(ub)", GDK_KEY_Alt_L, TRUE)) &&
                       pressKey(launcher, GDK_KEY_Tab) &&
                       remoteDesktop(launcher, "NotifyKeyboardKeysym", g_variant_new("(ub)", GDK_KEY_Alt_L, FALSE));
  if (!pressed) finish(launcher, nullptr);
  return G_SOURCE_REMOVE;
}

void launch(Launcher& launcher) {
  if (launcher.launched) return;
  launcher.launched = true;
  if (!launcher.trayItem.empty()) return activateItem(launcher);
  if (launcher.entry) return launchEntry(launcher);
  std::string commandLine;
  for (const std::string& argument : launcher.command) {
    gchar* quoted = g_shell_quote(argument.c_str());
    commandLine += std::string(commandLine.empty() ? "" : " ") + quoted;
    g_free(quoted);
  }
  GError* error = nullptr;
  GAppInfo* info = g_app_info_create_from_commandline(commandLine.c_str(), "Launched",
                                                      G_APP_INFO_CREATE_SUPPORTS_STARTUP_NOTIFICATION, &error);
  GAppLaunchContext* context = nullptr;
  if (launcher.token == Token::none) {
    // A plain context asks the display for nothing.
    context = g_app_launch_context_new();
  } else if (launcher.token == Token::startupId || !launcher.wayland) {
    // GLib 2.74 hands the display's token to the program in DESKTOP_STARTUP_ID.
    context = G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(gtk_widget_get_display(launcher.window)));
  } else {
    // Browsers hand it over in XDG_ACTIVATION_TOKEN alone.
    GAppLaunchContext* display =
        G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(gtk_widget_get_display(launcher.window)));
    gchar* token = info ? g_app_launch_context_get_startup_notify_id(display, info, nullptr) : nullptr;
    g_object_unref(display);
    context = g_app_launch_context_new();
    if (token) g_app_launch_context_setenv(context, "XDG_ACTIVATION_TOKEN", token);
    launcher.activationToken = token ? token : "";
    g_free(token);
  }
  g_signal_connect(context, "launched", G_CALLBACK(launched), &launcher);
  if (!info || !g_app_info_launch(info, nullptr, context, &error)) {
    note(launcher, std::string("error launch: ") + (error ? error->message : "?"));
    if (error) g_error_free(error);
    finish(launcher, nullptr);
  } else if (launcher.child == 0) {
    finish(launcher, "error launch: no process id");
  } else {
    g_timeout_add(20, childGone, &launcher);
  }
  g_object_unref(context);
  if (info) g_object_unref(info);
}

gboolean keyPressed(GtkEventControllerKey*, guint keyval, guint, GdkModifierType, gpointer data) {
  auto& launcher = *static_cast<Launcher*>(data);
  if (keyval != GDK_KEY_Return) return FALSE;
  launch(launcher);
  return TRUE;
}

void stateChanged(GObject*, GParamSpec*, gpointer data) {
  auto& launcher = *static_cast<Launcher*>(data);
  if (!launcher.wayland) return;
  if (focused(launcher) && !launcher.keyboardReady) {
    launcher.keyboardReady = true;
    // The compositor adds the remote keyboard with its first key, which reaches no one: a Shift
    // first, then Enter once the keyboard has entered the window (GTK's is-active).
    if (!remoteDesktop(launcher, "CreateSession", nullptr) || !remoteDesktop(launcher, "Start", nullptr) ||
        !pressKey(launcher, GDK_KEY_Shift_L)) {
      finish(launcher, nullptr);
    }
  } else if (launcher.launched && !focused(launcher) && !launcher.focusLost) {
    launcher.focusLost = true;
    if (!launcher.takeBack) return finish(launcher, "focus lost");
    note(launcher, "focus lost");
    // Not at once: the window that took the focus is told it has it before it is told it lost it.
    g_timeout_add(settleMilliseconds, takeFocusBack, &launcher);
  } else if (launcher.focusLost && focused(launcher) && !launcher.focusBack) {
    // Still there for a second, as the user is: the window that lost the focus acts on it meanwhile.
    launcher.focusBack = true;
    note(launcher, "focus back");
    g_timeout_add(
        settleMilliseconds,
        [](gpointer data) {
          finish(*static_cast<Launcher*>(data), nullptr);
          return G_SOURCE_REMOVE;
        },
        &launcher);
  }
}

void keyboardEntered(GObject*, GParamSpec*, gpointer data) {
  auto& launcher = *static_cast<Launcher*>(data);
  if (!launcher.keyboardReady || launcher.launched || !gtk_window_is_active(GTK_WINDOW(launcher.window))) return;
  if (!pressKey(launcher, GDK_KEY_Return)) finish(launcher, nullptr);
}

void realized(GtkWidget* window, gpointer data) {
  g_signal_connect(gtk_native_get_surface(GTK_NATIVE(window)), "notify::state", G_CALLBACK(stateChanged), data);
}

void mapped(GtkWidget*, gpointer data) {
  auto& launcher = *static_cast<Launcher*>(data);
  if (!launcher.wayland) launch(launcher);
}

}  // namespace

int main(int argc, char* argv[]) {
  Launcher launcher;
  int first = 1;
  bool trayHost = false;
  for (; first < argc && std::strncmp(argv[first], "--", 2) == 0; ++first) {
    const std::string option = argv[first];
    if (option == "--no-token") {
      launcher.token = Token::none;
    } else if (option == "--startup-id") {
      launcher.token = Token::startupId;
    } else if (option == "--tray-host") {
      trayHost = true;
    } else if (option == "--take-back") {
      launcher.takeBack = true;
    } else if (option == "--entry") {
      launcher.entry = true;
    } else if (option == "--until-focus-lost") {
      launcher.untilFocusLost = true;
    } else {
      first = argc;
    }
  }
  if (argc - first < 2 || (trayHost && (argc - first != 2 || launcher.token == Token::startupId)) ||
      (!trayHost && launcher.takeBack) || (launcher.entry && (trayHost || launcher.token == Token::startupId))) {
    std::fprintf(stderr,
                 "usage: pelk-fake-launcher [--no-token|--startup-id] [--until-focus-lost] LOG PROGRAM [ARGS...]\n"
                 "       pelk-fake-launcher --entry [--no-token] [--until-focus-lost] LOG DESKTOP_ID [ADDRESS...]\n"
                 "       pelk-fake-launcher --tray-host [--no-token] [--until-focus-lost] [--take-back] LOG ITEM\n");
    return 2;
  }
  launcher.log = std::fopen(argv[first], "a");
  if (!launcher.log) {
    std::fprintf(stderr, "pelk-fake-launcher: cannot open %s\n", argv[first]);
    return 2;
  }
  if (trayHost) launcher.trayItem = argv[first + 1];
  if (!trayHost) {
    for (int i = first + 1; i < argc; ++i) launcher.command.emplace_back(argv[i]);
  }

  g_set_prgname("pelk-fake-launcher");
  gtk_init();
  launcher.loop = g_main_loop_new(nullptr, FALSE);
#ifdef GDK_WINDOWING_WAYLAND
  launcher.wayland = GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default());
#endif
  if (launcher.wayland || trayHost) launcher.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  launcher.window = gtk_window_new();
  gtk_window_set_title(GTK_WINDOW(launcher.window), "Launcher");
  gtk_window_set_default_size(GTK_WINDOW(launcher.window), 240, 120);
  GtkEventController* keys = gtk_event_controller_key_new();
  g_signal_connect(keys, "key-pressed", G_CALLBACK(keyPressed), &launcher);
  gtk_widget_add_controller(launcher.window, keys);
  g_signal_connect(launcher.window, "realize", G_CALLBACK(realized), &launcher);
  g_signal_connect(launcher.window, "notify::is-active", G_CALLBACK(keyboardEntered), &launcher);
  g_signal_connect(launcher.window, "map", G_CALLBACK(mapped), &launcher);
  gtk_window_present(GTK_WINDOW(launcher.window));
  g_timeout_add_seconds(
      giveUpSeconds,
      [](gpointer data) {
        auto& launcher = *static_cast<Launcher*>(data);
        // Looking at the focus until it is lost, the launcher kept it all along.
        if (launcher.watchingFocus && !launcher.focusLost) return settled(data);
        finish(launcher, "error gave up");
        return G_SOURCE_REMOVE;
      },
      &launcher);
  g_main_loop_run(launcher.loop);
  gtk_window_destroy(GTK_WINDOW(launcher.window));
  if (launcher.bus) g_object_unref(launcher.bus);
  g_main_loop_unref(launcher.loop);
  std::fclose(launcher.log);
  return 0;
}
