// The real pelk-desktop as a user starts it on a Wayland desktop: under the headless wrapper's
// compositor (scripts/headless --wayland: mutter, no X display), signed in against the fake
// service, driven from outside over D-Bus and by a launcher as a browser is one. What the client
// asks of the compositor is read from its Wayland protocol log (WAYLAND_DEBUG), which the client's
// own code does not write. Elsewhere these tests skip.
#include <gio/gio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Tests/Fakes/FakeService.h"
#include "Tests/Fakes/FakeStatusNotifierWatcher.h"
#include "Tests/Fakes/ScriptedReply.h"
#include "Tests/Pelk/App/FakeLauncherRun.h"
#include "Tests/Pelk/App/InstalledClient.h"
#include "Tests/Pelk/App/LoggedAppProcess.h"
#include "Tests/Pelk/App/StoredSession.h"
#include "Tests/Support/BuildTreePath.h"
#include "Tests/Support/MainLoopWait.h"
#include "Tests/Support/WatchedProcess.h"

namespace pelk::test {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;

constexpr const char* appId = "com.pelk.desktop";
constexpr const char* appPath = "/com/pelk/desktop";
constexpr const char* accessToken = "wayland-access-token";
constexpr const char* refreshToken = "wayland-refresh-token";

// The web application's first page as far as the start goes: it tells the host it is ready and
// reports the token the host sends it back to the service.
constexpr const char* firstPage = R"html(<!DOCTYPE html>
<html lang="en">
<head><meta charset="utf-8"><title>Pelk</title></head>
<body>
<p>Pelk</p>
<script>
window.__PELK_BRIDGE__ = { receiveFromNative(message) {
  if (message?.type === 'authToken') {
    fetch('/token-seen?token=' + encodeURIComponent(message.payload?.token ?? ''), {cache: 'no-store'}).catch(() => {});
  }
} };
window.webkit?.messageHandlers?.pelkBridge?.postMessage({type: 'bridgeReady'});
</script>
</body>
</html>
)html";

std::string executable() { return buildTreePath(PELK_DESKTOP_EXECUTABLE).string(); }

// The last window role the client asked for ("xdg_toplevel@N"), from its protocol log.
std::string lastToplevel(const std::string& log) {
  const std::string request = ".get_toplevel(new id ";
  const auto at = log.rfind(request);
  if (at == std::string::npos) return "<none>";
  const auto start = at + request.size();
  return log.substr(start, log.find(')', start) - start);
}

// Waits, iterating the main loop, until `done` holds: what it watches (the client's log, the fake
// service's request log) changes outside the main loop.
bool waitUntil(const std::function<bool()>& done) { return pollMainUntil(done, std::chrono::milliseconds(50)); }

class WaylandAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!onWayland()) GTEST_SKIP() << "runs under scripts/headless --wayland";
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(bus_, nullptr);
    folder_ = std::filesystem::temp_directory_path() / ("pelk-wayland-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override {
    if (bus_) g_object_unref(bus_);
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  bool nameOwned() {
    GVariant* reply = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", appId),
                                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    gboolean owned = FALSE;
    if (reply) {
      g_variant_get(reply, "(b)", &owned);
      g_variant_unref(reply);
    }
    return owned;
  }

  void activateAction(const char* name) {
    g_dbus_connection_call(bus_, appId, appPath, "org.gtk.Actions", "Activate",
                           g_variant_new_parsed("(%s, @av [], @a{sv} {})", name), nullptr,
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr, nullptr);
  }

  GDBusConnection* bus_ = nullptr;
  std::filesystem::path folder_;
};

TEST_F(WaylandAppTest, TheClientRunsOnlyOnTheCompositor) {
  // With no compositor to reach and no X display to fall back on, it does not start.
  const std::string display = g_getenv("WAYLAND_DISPLAY");
  g_setenv("WAYLAND_DISPLAY", "pelk-no-compositor", TRUE);
  WatchedProcess app({executable()});
  g_setenv("WAYLAND_DISPLAY", display.c_str(), TRUE);
  ASSERT_TRUE(app.waitForExit());
  EXPECT_NE(app.exitCode(), 0);
  EXPECT_FALSE(nameOwned());
}

// Start signed in, hand-off of an address, Settings, the panel, the window brought forward by a
// launcher's token (and not without one), the panel opened from the tray with its host's token and
// closed by the focus leaving it, quit.
TEST_F(WaylandAppTest, ASignedInUserRunsTheClientOnWayland) {
  fakes::FakeService service;
  service.setReply("GET", "/welcome", fakes::ScriptedReply::text(200, firstPage, "text/html; charset=utf-8"));
  service.setAccessToken(accessToken);
  service.setRefreshToken(refreshToken);
  ASSERT_TRUE(storeSession(accessToken, refreshToken));
  pointAtFakeService(std::filesystem::path(g_get_user_config_dir()) / "pelk-desktop" / "settings.json", service.port());

  LoggedAppProcess app(folder_ / "client.log");
  ASSERT_TRUE(app.started()) << app.error();
  const auto tokenSeen = [&] { return !service.requests("GET", "/token-seen").empty(); };
  ASSERT_TRUE(waitUntil([&] { return tokenSeen() || app.exited(); }) && tokenSeen())
      << "the page never got its token after bridgeReady\n"
      << app.log();
  EXPECT_EQ(service.requests("GET", "/token-seen").front().target,
            "/token-seen?token=" + service.accessToken().value_or("<none>"));
  // It reached the compositor, and the compositor shows its window.
  EXPECT_EQ(occurrences(app.log(), ".get_toplevel("), 1u);
  EXPECT_TRUE(nameOwned());

  // A second start with a sign-in address hands it over and ends.
  WatchedProcess second({executable(), "pelk-desktop://auth/callback?code=c&state=s"});
  ASSERT_TRUE(second.waitForExit());
  EXPECT_EQ(second.exitCode(), 0);
  EXPECT_FALSE(app.exited());

  // Settings opens as a window of its own.
  activateAction("settings");
  EXPECT_TRUE(waitUntil([&] { return app.log().find(".set_title(\"Settings\")") != std::string::npos; }))
      << "no Settings window reached the compositor";

  // The panel opens as a window of its own, and closes again.
  const std::size_t toplevels = occurrences(app.log(), ".get_toplevel(");
  activateAction("toggle-panel");
  ASSERT_TRUE(waitUntil([&] { return occurrences(app.log(), ".get_toplevel(") == toplevels + 1; }))
      << "the panel did not open";
  const std::string panel = lastToplevel(app.log());
  activateAction("toggle-panel");
  EXPECT_TRUE(waitUntil([&] { return app.log().find("-> " + panel + ".destroy()") != std::string::npos; }))
      << "the panel (" << panel << ") did not close";

  // A launcher that gives the second start no token keeps the focus; one that gives its token
  // loses it to the client's window, plain second start or address alike, whether the token
  // comes as a browser gives it or as GLib 2.74's launch context does. The launcher waits for the
  // focus to move as long as a loaded machine may need; that it stays is seen for one second only,
  // which a client taking it later would pass.
  const auto launcherLog = folder_ / "launcher.log";
  EXPECT_THAT(runFakeLauncher(launcherLog, LauncherToken::none, FocusWatch::oneSecond, {executable()}),
              ElementsAre("launched none", "ended", "focus kept"));
  struct Launch {
    LauncherToken token;
    std::vector<std::string> command;
  };
  for (const Launch& launch : std::vector<Launch>{
           {LauncherToken::activationToken, {executable()}},
           {LauncherToken::activationToken, {executable(), "pelk-desktop://auth/callback?code=d&state=t"}},
           {LauncherToken::startupId, {executable(), "pelk-desktop://auth/callback?code=e&state=u"}},
       }) {
    const std::vector<std::string> lines =
        runFakeLauncher(launcherLog, launch.token, FocusWatch::untilLost, launch.command);
    ASSERT_FALSE(lines.empty());
    EXPECT_THAT(lines.front(), StartsWith("launched "));
    EXPECT_NE(lines.front(), "launched none");
    // Stops at the first launcher that kept the focus: each looked for its loss up to its give-up
    // bound, and a client that never takes it would otherwise outlast the test's own.
    ASSERT_EQ(lines.back(), "focus lost") << ::testing::PrintToString(lines) << " " << launch.command.size();
  }

  // A launcher of the desktop entry opens an address over D-Bus, starting no process: the window
  // comes forward for the Open call that carries the launcher's token in its platform data, and
  // not for one without.
  {
    const InstalledClient installed;
    const std::vector<std::string> open{InstalledClient::desktopId, "pelk-desktop://auth/callback?code=f&state=v"};
    EXPECT_THAT(runFakeLauncherProgram(launcherLog, {"--entry", "--no-token"}, open),
                ElementsAre("opened none", "ended", "focus kept"));
    const std::vector<std::string> lines = runFakeLauncherProgram(launcherLog, {"--entry", "--until-focus-lost"}, open);
    ASSERT_FALSE(lines.empty());
    EXPECT_THAT(lines.front(), StartsWith("opened "));
    EXPECT_NE(lines.front(), "opened none");
    ASSERT_EQ(lines.back(), "focus lost") << ::testing::PrintToString(lines);
  }

  // A tray appears on the bus, and the item registers with it. Its host activates the item as
  // KDE's does on Wayland, with a token made for its own focused window: the panel opens, presented
  // with that token, and takes the focus; it closes when the host takes the focus back. (mutter 43
  // gives the focus to any new window that carries no startup time, so a panel shown without the
  // token, or with a token of its own making, which mutter refuses, takes the focus here as well:
  // what shows the token at work is the panel's activation with it.)
  fakes::FakeStatusNotifierWatcher watcher(folder_ / "watcher.log");
  ASSERT_TRUE(watcher.start());
  ASSERT_TRUE(waitUntil([&] { return !watcher.registrations().empty(); })) << "the tray item did not register";
  const std::string registration = watcher.registrations().front();
  const std::size_t windows = occurrences(app.log(), ".get_toplevel(");
  const std::vector<std::string> host = runFakeTrayHost(folder_ / "host.log", true, true, FocusWatch::untilLost,
                                                        registration.substr(0, registration.find(' ')));
  ASSERT_THAT(host, ElementsAre(StartsWith("activated "), "focus lost", "focus back"));
  const std::string log = app.log();
  ASSERT_EQ(occurrences(log, ".get_toplevel("), windows + 1) << "the panel did not open";
  const std::string trayPanel = lastToplevel(log);
  const std::size_t opened = log.rfind(".get_toplevel(");
  const std::string hostToken = host.front().substr(std::string("activated ").size());
  EXPECT_NE(log.find(".activate(\"" + hostToken + "\"", opened), std::string::npos)
      << "the panel was not presented with the host's token";
  // Closed by the focus moving back, before the host's end took its keyboard off the seat.
  const std::size_t closed = log.find("-> " + trayPanel + ".destroy()", opened);
  EXPECT_NE(closed, std::string::npos) << "the panel (" << trayPanel << ") did not close when it lost the focus";
  EXPECT_LT(closed, log.find(".capabilities(0)", opened)) << "the panel closed only when the keyboard went";

  activateAction("quit");
  ASSERT_TRUE(app.waitForExit()) << "pelk-desktop did not quit";
  EXPECT_EQ(app.exitCode(), 0) << app.logTail(4000);
  EXPECT_FALSE(nameOwned());
}

}  // namespace
}  // namespace pelk::test
