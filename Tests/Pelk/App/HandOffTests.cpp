// The sign-in's callback handed to the client as a desktop hands it, with real launchers and a real
// bus: a browser that opens it through GIO in its own process, `gio open`, xdg-open's generic mode
// (which runs the desktop entry's Exec line), and a launcher of the desktop entry that makes the bus
// start the client. The client and its desktop entry are the build's own install (InstalledClient),
// and the bus starts the client through the D-Bus service file installed beside it: these run
// inside `scripts/headless --dbus-services <that install>/share/dbus-1/services`, and skip
// elsewhere. Meanwhile a sampler reads every process's command line, as any local user can, looking
// for the session's refresh token.
#include <gio/gio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Pelk/Account/AuthManager.h"
#include "Pelk/App/AppServices.h"
#include "Pelk/App/PelkDesktopApp.h"
#include "Pelk/Core/KeychainService.h"
#include "Platform/Core/SettingsStore.h"
#include "Platform/Desktop/LibsecretStore.h"
#include "Tests/Fakes/FakeService.h"
#include "Tests/Pelk/App/FakeBrowserEnvironment.h"
#include "Tests/Pelk/App/FakeLauncherRun.h"
#include "Tests/Pelk/App/InstalledClient.h"
#include "Tests/Pelk/App/RunApp.h"
#include "Tests/Pelk/App/StoredSession.h"
#include "Tests/Pelk/App/TestAppServices.h"
#include "Tests/Support/CommandLineSampler.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/MainLoopWait.h"
#include "Tests/Support/TemporaryHome.h"
#include "Tests/Support/XWindowSearch.h"

namespace pelk::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* appId = "com.pelk.desktop";
constexpr const char* appPath = "/com/pelk/desktop";

// How long, at most, an address given on the command line stays readable there once the client's
// process has started: the README's figure for a loaded machine, the dynamic loader's time. The
// AddressSanitizer build's loader takes several times as long (its runtime interposes on the
// symbols of every library it relocates).
#if defined(__SANITIZE_ADDRESS__)
constexpr auto commandLineExposureBound = 8s;
#else
constexpr auto commandLineExposureBound = 2s;
#endif

std::string baseName(const std::string& path) { return fs::path(path).filename().string(); }

// A refresh token no other process's command line holds by chance.
std::string uniqueRefreshToken() {
  return "hand-off-refresh-" + std::to_string(getpid()) + "-" + std::to_string(g_random_int());
}

bool hasMessage(const LogCapture& logs, const std::string& text) {
  const auto messages = logs.messages("AuthManager");
  return std::find(messages.begin(), messages.end(), text) != messages.end();
}

// Waits, iterating the main loop, until `done` holds: what it watches (processes, the sampler's
// thread) changes outside the main loop.
bool waitUntil(const std::function<bool()>& done, std::chrono::seconds guard = 60s) {
  return pollMainUntil(done, 50ms, guard);
}

std::string describe(const std::vector<CommandLineSampler::Sighting>& sightings) {
  std::ostringstream text;
  for (const auto& sighting : sightings) {
    text << sighting.program << " (pid " << sighting.pid << ") for "
         << std::chrono::duration_cast<std::chrono::milliseconds>(sighting.seenFor()).count() << " ms in "
         << sighting.sweeps << " sweeps" << (sighting.cleared ? ", then taken off" : "") << "; ";
  }
  return text.str();
}

class DBusHandOffTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!g_getenv("PELK_HEADLESS_DBUS_SERVICES")) GTEST_SKIP() << "runs under scripts/headless --dbus-services";
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(bus_, nullptr);
  }
  void TearDown() override {
    if (bus_) g_object_unref(bus_);
  }

  // What a sign-in through `callbackCommand` shows: the client runs in this process, waiting for
  // its sign-in; the fake browser follows the sign-in page to the callback and hands it over; the
  // sampler runs from before the browser starts until the session is stored (the hand-off file
  // written).
  struct SignIn {
    std::vector<CommandLineSampler::Sighting> sightings;
    std::vector<std::string> startedPrograms;
    std::optional<std::string> browsersEnd;
  };
  SignIn signInThrough(const std::string& callbackCommand) {
    SignIn result;
    TemporaryHome home;
    fakes::FakeService service;
    fakes::SignInIdentity identity;
    identity.refreshToken = uniqueRefreshToken();
    service.setIdentity(identity);
    auto settings = std::make_shared<core::SettingsStore>(home.settingsFile());
    settings->set("backendTarget", "local");
    settings->set("devServerPort", static_cast<std::int64_t>(service.port()));
    const FakeBrowserEnvironment environment(home, callbackCommand);
    const auto services = makeTestAppServices(home, settings);
    for (const std::string& key : {AuthManager::tokenKey, AuthManager::refreshTokenKey, AuthManager::emailKey,
                                   AuthManager::displayNameKey, AuthManager::refreshExpiresAtKey}) {
      services->keychainService()->remove(key);
    }
    LogCapture logs;
    runApp(services, [&](PelkDesktopApp&) {
      auto auth = services->authManager();
      ASSERT_TRUE(iterateMainUntil([&] { return hasMessage(logs, "No stored token, user is signed out"); }));
      // Programs count when this test's processes started them: those hold the browser's log.
      CommandLineSampler sampler(*identity.refreshToken, "PELK_FAKE_BROWSER_LOG=" + environment.logPath().string());
      ASSERT_TRUE(waitUntil([&] { return sampler.sweeps() > 0 || sampler.failure(); }));
      ASSERT_EQ(sampler.failure(), std::nullopt);
      auth->signIn();
      ASSERT_TRUE(iterateMainUntil([&] { return hasMessage(logs, "Wrote ~/.pelk/.auth.json"); }))
          << "the sign-in did not complete";
      sampler.stop();
      EXPECT_EQ(auth->authState.get(), AuthState::authenticated);
      EXPECT_EQ(services->keychainService()->read(AuthManager::refreshTokenKey), identity.refreshToken);
      EXPECT_EQ(sampler.failure(), std::nullopt) << "the sampler missed part of the sign-in";
      EXPECT_GT(sampler.sweeps(), 10);
      result.sightings = sampler.sightings();
      result.startedPrograms = sampler.startedPrograms();
      result.browsersEnd = environment.waitForTheBrowsersEnd();
    });
    return result;
  }

  // The process owning the application's name, or 0.
  pid_t ownerProcess() {
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetConnectionUnixProcessID",
        g_variant_new("(s)", appId), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (!reply) return 0;
    guint32 pid = 0;
    g_variant_get(reply, "(u)", &pid);
    g_variant_unref(reply);
    return static_cast<pid_t>(pid);
  }

  GDBusConnection* bus_ = nullptr;
};

// A browser that hands the callback to GIO, in its own process or through `gio open`, reaches the
// running client over D-Bus: no second client starts, and no command line but `gio open`'s own
// ever holds the callback.
TEST_F(DBusHandOffTest, ACallbackOpenedThroughGIOReachesTheClientOnNoCommandLine) {
  const InstalledClient installed;
  struct Case {
    std::string callbackCommand;
    std::string browsersEnd;
    // The launcher's own command line, which the address is on by the browser's choice.
    std::vector<std::string> mayShowIt;
  };
  for (const Case& c : std::vector<Case>{
           {FakeBrowserEnvironment::throughGIO, "callback opened", {}},
           {"gio open", "callback exited 0", {"gio"}},
       }) {
    SCOPED_TRACE(c.callbackCommand);
    const SignIn signIn = signInThrough(c.callbackCommand);
    EXPECT_EQ(signIn.browsersEnd, c.browsersEnd);
    for (const std::string& program : signIn.startedPrograms) {
      EXPECT_NE(baseName(program), "pelk-desktop") << "a second client started";
      EXPECT_NE(baseName(program), "gio-launch-desktop") << "GIO ran the entry's Exec line";
    }
    for (const auto& sighting : signIn.sightings) {
      EXPECT_THAT(c.mayShowIt, ::testing::Contains(baseName(sighting.program)))
          << "the callback was on a command line: " << describe(signIn.sightings);
    }
    if (!c.mayShowIt.empty()) {
      EXPECT_FALSE(signIn.sightings.empty()) << "the sampler missed the launcher";
    }
  }
}

// A launcher that runs the entry's Exec line, as xdg-open does outside GNOME and KDE: a second
// client starts with the callback on its command line, and takes it off within the README's bound.
TEST_F(DBusHandOffTest, TheExecLineTakesTheCallbackOffTheSecondClientsCommandLineAtOnce) {
  const InstalledClient installed;
  // xdg-open's generic mode: no desktop it knows.
  for (const char* name : {"XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                           "GNOME_DESKTOP_SESSION_ID", "MATE_DESKTOP_SESSION_ID"}) {
    unsetenv(name);
  }
  const SignIn signIn = signInThrough("xdg-open");
  EXPECT_EQ(signIn.browsersEnd, "callback exited 0");
  EXPECT_THAT(signIn.startedPrograms, ::testing::Contains(installed.program().string()))
      << "xdg-open did not run the entry's Exec line";
  for (const auto& sighting : signIn.sightings) {
    if (baseName(sighting.program) == "pelk-desktop") {
      EXPECT_TRUE(sighting.cleared) << "the second client kept the callback on its command line to its end: "
                                    << describe(signIn.sightings);
      EXPECT_LE(sighting.seenFor(), commandLineExposureBound) << describe(signIn.sightings);
    } else {
      // xdg-open is a shell script: its own command line, and those of the shells it forks.
      EXPECT_THAT((std::vector<std::string>{"sh", "bash", "dash", "xdg-open"}),
                  ::testing::Contains(baseName(sighting.program)))
          << describe(signIn.sightings);
    }
  }
}

// With no client running, a launch of the desktop entry makes the bus start it through its service
// file: it shows its window, and goes on running.
TEST_F(DBusHandOffTest, ALaunchOfTheEntryStartsTheClientThroughTheBusAndItStaysRunning) {
  const InstalledClient installed;
  ASSERT_EQ(ownerProcess(), 0) << "a client runs already";
  // The bus's own environment (the headless wrapper's) is the client's: its settings and keyring.
  fakes::FakeService service;
  pointAtFakeService(fs::path(g_get_user_config_dir()) / "pelk-desktop" / "settings.json", service.port());
  {
    desktop::LibsecretStore secrets;
    for (const std::string& key : {AuthManager::tokenKey, AuthManager::refreshTokenKey}) {
      secrets.clear(KeychainService::defaultService, key);
    }
  }

  const fs::path log = fs::temp_directory_path() / ("pelk-entry-launch-" + std::to_string(getpid()) + ".log");
  EXPECT_THAT(runFakeLauncherProgram(log, {"--entry"}, {InstalledClient::desktopId}),
              ElementsAre(StartsWith("opened "), "ended"));
  fs::remove(log);
  const pid_t client = ownerProcess();
  ASSERT_NE(client, 0) << "nothing owns " << appId;
  struct Ended {
    pid_t pid;
    ~Ended() {
      if (kill(pid, 0) == 0) kill(pid, SIGKILL);
    }
  } ended{client};
  std::ifstream commandLine("/proc/" + std::to_string(client) + "/cmdline");
  const std::string started{std::istreambuf_iterator<char>(commandLine), std::istreambuf_iterator<char>()};
  EXPECT_EQ(started, installed.program().string() + '\0' + "--gapplication-service" + '\0');
  EXPECT_TRUE(waitUntil([&] {
    return !searchXWindows({"--onlyvisible", "--pid", std::to_string(client)}).empty();
  })) << "the client shows no window";

  // Well past GApplication's ten seconds of a service's idle time.
  const auto until = std::chrono::steady_clock::now() + 60s;
  waitUntil([&] { return std::chrono::steady_clock::now() >= until || kill(client, 0) != 0; }, 90s);
  EXPECT_EQ(kill(client, 0), 0) << "the client ended";
  EXPECT_EQ(ownerProcess(), client);

  g_dbus_connection_call(bus_, appId, appPath, "org.gtk.Actions", "Activate",
                         g_variant_new_parsed("('quit', @av [], @a{sv} {})"), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                         -1, nullptr, nullptr, nullptr);
  EXPECT_TRUE(waitUntil([&] { return kill(client, 0) != 0; })) << "the client did not quit";
}

}  // namespace
}  // namespace pelk::test
