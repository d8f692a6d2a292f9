// Starts the real pelk-desktop on the headless wrapper's display and bus, and drives it from
// outside over D-Bus as the desktop would.
#include <gio/gio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Pelk/App/PelkDesktopApp.h"
#include "Tests/Pelk/App/FakeLauncherRun.h"
#include "Tests/Pelk/App/InstalledClient.h"
#include "Tests/Pelk/App/LoggedAppProcess.h"
#include "Tests/Pelk/App/XWindowStartupIds.h"
#include "Tests/Support/MainLoopWait.h"
#include "Tests/Support/WatchedProcess.h"
#include "Tests/Support/BuildTreePath.h"

namespace {

using pelk::test::describeWindowsOf;
using pelk::test::iterateMainUntil;
using pelk::test::onX;
using pelk::test::startupIdsOfWindows;
using pelk::test::startupIdsOfWindowsOnceCarrying;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

constexpr const char* appId = "com.pelk.desktop";
constexpr const char* appPath = "/com/pelk/desktop";

template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using VariantPtr = std::unique_ptr<GVariant, Deleter<GVariant, g_variant_unref>>;

struct ErrorSlot {
  GError* error = nullptr;
  ~ErrorSlot() { g_clear_error(&error); }
  std::string message() const { return error ? error->message : ""; }
};

// A started pelk-desktop. Still running at destruction, it is killed, so a failed test leaves no
// instance holding the bus name.
class AppProcess : public pelk::test::WatchedProcess {
 public:
  AppProcess() : WatchedProcess({pelk::test::buildTreePath(PELK_DESKTOP_EXECUTABLE).string()}) {
    if (!started()) ADD_FAILURE() << "cannot start " << pelk::test::buildTreePath(PELK_DESKTOP_EXECUTABLE).string() << ": " << error();
  }
};

class PelkDesktopAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ErrorSlot slot;
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &slot.error);
    ASSERT_NE(bus_, nullptr) << "no session bus (run inside scripts/headless): " << slot.message();
    ASSERT_EQ(nameOwner(), "") << "another instance already owns " << appId;
  }

  void TearDown() override { g_clear_object(&bus_); }

  VariantPtr call(const char* destination, const char* path, const char* interface, const char* method,
                  GVariant* parameters, std::string* error = nullptr) {
    ErrorSlot slot;
    GVariant* reply = g_dbus_connection_call_sync(bus_, destination, path, interface, method, parameters, nullptr,
                                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, &slot.error);
    if (error) *error = slot.message();
    return VariantPtr(reply);
  }

  // The unique name owning the application's name, or "" when nobody does.
  std::string nameOwner() {
    VariantPtr reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
                            g_variant_new("(s)", appId));
    if (!reply) return "";
    const gchar* owner = nullptr;
    g_variant_get(reply.get(), "(&s)", &owner);
    return owner;
  }

  // Waits until the application's name has an owner; false if the process ended first.
  bool waitForName(const AppProcess& process) {
    bool appeared = false;
    const guint watch = g_bus_watch_name_on_connection(
        bus_, appId, G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, gpointer data) { *static_cast<bool*>(data) = true; }, nullptr,
        &appeared, nullptr);
    iterateMainUntil([&] { return appeared || process.exited(); });
    g_bus_unwatch_name(watch);
    return appeared;
  }

  std::vector<std::string> listActions(const char* path, std::string* error = nullptr) {
    std::vector<std::string> names;
    VariantPtr reply = call(appId, path, "org.gtk.Actions", "List", nullptr, error);
    if (!reply) return names;
    GVariantIter* iter = nullptr;
    const gchar* name = nullptr;
    g_variant_get(reply.get(), "(as)", &iter);
    while (g_variant_iter_next(iter, "&s", &name)) names.emplace_back(name);
    g_variant_iter_free(iter);
    return names;
  }

  void activateAction(const char* name) {
    // The application may quit before it replies; only its exit matters.
    g_dbus_connection_call(bus_, appId, appPath, "org.gtk.Actions", "Activate",
                           g_variant_new_parsed("(%s, @av [], @a{sv} {})", name), nullptr,
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr, nullptr);
  }

  GDBusConnection* bus_ = nullptr;
};

TEST_F(PelkDesktopAppTest, RunsAsOneInstanceWithItsMainWindowAndQuitsCleanlyOverDBus) {
  AppProcess app;
  ASSERT_TRUE(app.started());
  ASSERT_TRUE(waitForName(app)) << "pelk-desktop did not take its bus name";
  const std::string owner = nameOwner();

  // Calls reach the application only from its main loop, which runs after its first activation,
  // so by the time this answers the main window exists.
  EXPECT_THAT(listActions(appPath), Contains("quit"));
  std::string windowError;
  listActions("/com/pelk/desktop/window/1", &windowError);
  EXPECT_EQ(windowError, "") << "the main window is not exported";

  // A second launch hands over to the running instance and ends at once.
  AppProcess second;
  ASSERT_TRUE(second.waitForExit());
  EXPECT_EQ(second.exitCode(), 0);
  EXPECT_FALSE(app.exited());
  EXPECT_EQ(nameOwner(), owner);

  activateAction("quit");
  ASSERT_TRUE(app.waitForExit()) << "pelk-desktop did not quit";
  EXPECT_EQ(app.exitCode(), 0);
  EXPECT_EQ(nameOwner(), "");
}

// On X the launcher's token is a startup id: a second start, plain or with an address, hands it
// to the running instance, whose window then carries it for the window manager to honour.
TEST_F(PelkDesktopAppTest, ASecondStartGivesTheLaunchersStartupIdToTheWindowOnX) {
  if (!onX()) GTEST_SKIP() << "needs the X display";
  AppProcess app;
  ASSERT_TRUE(app.started());
  ASSERT_TRUE(waitForName(app)) << "pelk-desktop did not take its bus name";
  EXPECT_THAT(listActions(appPath), Contains("quit"));  // answered once the main window exists
  const std::string executable = pelk::test::buildTreePath(PELK_DESKTOP_EXECUTABLE).string();
  const auto log = std::filesystem::temp_directory_path() / ("pelk-launcher-" + std::to_string(getpid()) + ".log");

  // Started without a launcher's token, the second process has none to give.
  std::vector<std::string> lines = pelk::test::runFakeLauncher(log, pelk::test::LauncherToken::none,
                                                               pelk::test::FocusWatch::oneSecond, {executable});
  ASSERT_THAT(lines, ElementsAre("launched none", "ended"));
  EXPECT_THAT(startupIdsOfWindows(app.pid()), IsEmpty());

  // Started by a launcher with its startup id, a second start (plain or with an address) passes it
  // on. A launcher of the desktop entry calls the running client over D-Bus instead (Activate, or
  // Open with an address), with the startup id in the call's platform data: no process starts, and
  // the window carries that id too.
  const pelk::test::InstalledClient installed;
  const std::string entry = pelk::test::InstalledClient::desktopId;
  const std::string address = "pelk-desktop://auth/callback?code=c&state=s";
  struct Launch {
    std::vector<std::string> options;
    std::vector<std::string> operands;
    std::string how;
  };
  for (const Launch& launch : std::vector<Launch>{
           {{"--startup-id"}, {executable}, "launched "},
           {{"--startup-id"}, {executable, address}, "launched "},
           {{"--entry"}, {entry}, "opened "},
           {{"--entry"}, {entry, address}, "opened "},
       }) {
    lines = pelk::test::runFakeLauncherProgram(log, launch.options, launch.operands);
    ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
    ASSERT_THAT(lines[0], StartsWith(launch.how));
    ASSERT_EQ(lines[1], "ended");
    const std::string startupId = lines[0].substr(launch.how.size());
    ASSERT_NE(startupId, "none");
    EXPECT_THAT(startupIdsOfWindowsOnceCarrying(app.pid(), startupId), Contains(startupId))
        << ::testing::PrintToString(launch.operands) << "\nwindows: " << describeWindowsOf(app.pid());
  }
  std::filesystem::remove(log);
  EXPECT_FALSE(app.exited());

  activateAction("quit");
  ASSERT_TRUE(app.waitForExit()) << "pelk-desktop did not quit";
  EXPECT_EQ(app.exitCode(), 0);
}

TEST(PelkDesktopAppLaunchTest, OnlyTheProgramNameAndAddressesReachGApplication) {
  struct Case {
    std::vector<const char*> argv;
    std::vector<std::string> expected;
  };
  for (const Case& c : std::vector<Case>{
           {{"pelk-desktop"}, {"pelk-desktop"}},
           {{"pelk-desktop", "pelk-desktop://auth/callback?code=a&state=b"},
            {"pelk-desktop", "pelk-desktop://auth/callback?code=a&state=b"}},
           // GApplication's own options would change what the launch does; its service switch
           // alone is how the bus starts the program.
           {{"pelk-desktop", "--gapplication-service=x", "--help", "-h", "--gapplication-app-id=x", "--",
             "pelk-desktop:x"},
            {"pelk-desktop", "pelk-desktop:x"}},
           // Words without a scheme would become files relative to the working folder.
           {{"pelk-desktop", "callback", "./pelk-desktop://x", "https://app.pelk.dev/welcome"},
            {"pelk-desktop", "https://app.pelk.dev/welcome"}},
           {{}, {"pelk-desktop"}},
       }) {
    std::vector<char*> argv;
    for (const char* argument : c.argv) argv.push_back(const_cast<char*>(argument));
    argv.push_back(nullptr);
    EXPECT_EQ(pelk::PelkDesktopApp::launchArguments(static_cast<int>(c.argv.size()), argv.data()), c.expected);
  }
}

TEST(PelkDesktopAppLaunchTest, DesktopEntryMakesTheProgramTheCallbackSchemeHandler) {
  GKeyFile* entry = g_key_file_new();
  ErrorSlot slot;
  ASSERT_TRUE(g_key_file_load_from_file(entry, pelk::test::buildTreePath(PELK_DESKTOP_ENTRY).c_str(), G_KEY_FILE_NONE, &slot.error)) << slot.message();
  auto text = [&](const char* key) {
    gchar* value = g_key_file_get_string(entry, G_KEY_FILE_DESKTOP_GROUP, key, nullptr);
    std::string result = value ? value : "<absent>";
    g_free(value);
    return result;
  };
  EXPECT_EQ(text(G_KEY_FILE_DESKTOP_KEY_TYPE), "Application");
  EXPECT_EQ(text(G_KEY_FILE_DESKTOP_KEY_NAME), "Pelk");
  // One address per launch ("%u"): a desktop opening the callback starts "pelk-desktop <url>".
  EXPECT_EQ(text(G_KEY_FILE_DESKTOP_KEY_EXEC), "pelk-desktop %u");
  EXPECT_EQ(text(G_KEY_FILE_DESKTOP_KEY_MIME_TYPE), "x-scheme-handler/pelk-desktop;");
  // Launchers that honour it call the running client over D-Bus, or have the bus start it.
  EXPECT_EQ(text(G_KEY_FILE_DESKTOP_KEY_DBUS_ACTIVATABLE), "true");
  g_key_file_free(entry);
  // The file's name is the application id, as desktops match running instances to entries.
  const std::string path = pelk::test::buildTreePath(PELK_DESKTOP_ENTRY).string();
  EXPECT_EQ(path.substr(path.rfind('/') + 1), std::string(pelk::PelkDesktopApp::applicationId) + ".desktop");
}

// The bus starts the client through the service file installed beside the entry, named after the
// application id, in GApplication's service mode, which the program's argument filter lets through.
TEST(PelkDesktopAppLaunchTest, TheInstallHasTheBusStartTheInstalledProgramInServiceMode) {
  const std::filesystem::path prefix = pelk::test::buildTreePath(PELK_TEST_INSTALL);
  GKeyFile* service = g_key_file_new();
  ErrorSlot slot;
  ASSERT_TRUE(g_key_file_load_from_file(service, (prefix / "share/dbus-1/services/com.pelk.desktop.service").c_str(),
                                        G_KEY_FILE_NONE, &slot.error))
      << slot.message();
  const auto text = [&](const char* key) {
    gchar* value = g_key_file_get_string(service, "D-BUS Service", key, nullptr);
    std::string result = value ? value : "<absent>";
    g_free(value);
    return result;
  };
  EXPECT_EQ(text("Name"), pelk::PelkDesktopApp::applicationId);
  EXPECT_EQ(text("Exec"), (prefix / "bin/pelk-desktop").string() + " " + pelk::PelkDesktopApp::serviceSwitch);
  g_key_file_free(service);
  char program[] = "/usr/bin/pelk-desktop";
  char serviceSwitch[] = "--gapplication-service";
  char* argv[] = {program, serviceSwitch, nullptr};
  EXPECT_EQ(pelk::PelkDesktopApp::launchArguments(2, argv),
            (std::vector<std::string>{"/usr/bin/pelk-desktop", "--gapplication-service"}));
}

}  // namespace
