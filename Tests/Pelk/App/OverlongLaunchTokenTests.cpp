// The real pelk-desktop called over the session bus, as any process there can call it, with a
// launch token no launcher makes in the platform data of Activate, Open and ActivateAction. On
// Wayland a token reaches the compositor in one request, which cannot exceed the protocol's 4 KiB:
// passed on, a longer one would end the client. Run on the headless wrapper's X display (the
// PelkAppTests entry) and under its compositor (scripts/headless --wayland, the PelkAppWaylandTests
// entry); each test skips on the other display.
#include <gio/gio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Desktop/LaunchActivation.h"
#include "Tests/Pelk/App/FakeLauncherRun.h"
#include "Tests/Pelk/App/InstalledClient.h"
#include "Tests/Pelk/App/LoggedAppProcess.h"
#include "Tests/Pelk/App/XWindowStartupIds.h"
#include "Tests/Support/MainLoopWait.h"
#include "Tests/Support/SessionBusConnection.h"

namespace pelk::test {
namespace {

using ::testing::Contains;
using ::testing::Each;
using ::testing::Le;
using ::testing::Ne;
using ::testing::SizeIs;
using ::testing::StartsWith;

constexpr const char* appId = "com.pelk.desktop";
constexpr const char* appPath = "/com/pelk/desktop";
// What every token sent here is made of, to find it wherever it went.
constexpr std::string_view tokenText = "pelk-overlong-token-";
// The client's line for each call whose token it dropped.
constexpr std::string_view droppedLine = "Dropped the launch token of an activation";

enum class Display { x11, wayland };

bool on(Display display) { return display == Display::wayland ? onWayland() : onX(); }

// One call of the client's org.freedesktop.Application with a token of `size` bytes under `key`.
struct TokenCall {
  const char* method;
  const char* key;
  std::size_t size;
};

GVariant* parametersOf(const TokenCall& call) {
  std::string token;
  while (token.size() < call.size) token += tokenText;
  token.resize(call.size);
  GVariantBuilder data;
  g_variant_builder_init(&data, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&data, "{sv}", call.key, g_variant_new_string(token.c_str()));
  GVariant* platformData = g_variant_builder_end(&data);
  const std::string_view method = call.method;
  if (method == "Open") {
    const char* addresses[] = {"pelk-desktop://auth/callback?code=c&state=s", nullptr};
    return g_variant_new("(^as@a{sv})", addresses, platformData);
  }
  if (method == "ActivateAction") {
    // The action presents a window, as the main window's is presented on Activate and Open.
    return g_variant_new("(s@av@a{sv})", "settings", g_variant_new_array(G_VARIANT_TYPE_VARIANT, nullptr, 0),
                         platformData);
  }
  return g_variant_new("(@a{sv})", platformData);
}

class OverlongLaunchTokenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(bus_, nullptr) << "no session bus (run inside scripts/headless)";
    folder_ = std::filesystem::temp_directory_path() / ("pelk-overlong-token-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override {
    if (bus_) g_object_unref(bus_);
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  // The unique name owning the application's name, or "" when nobody does.
  std::string nameOwner() { return test::nameOwner(bus_, appId); }

  // The call's error, or "" when it was answered.
  std::string call(const TokenCall& tokenCall) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus_, appId, appPath, "org.freedesktop.Application", tokenCall.method,
                                                  parametersOf(tokenCall), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1,
                                                  nullptr, &error);
    if (reply) g_variant_unref(reply);
    std::string message = error ? error->message : "";
    g_clear_error(&error);
    return message;
  }

  // Every method, key and size, one after another, to the same running client. After each call
  // the client still runs under its name, dropped the token with one line, and a launcher's
  // Activate with a token of the display's brings its window forward.
  void callWithOverlongTokens(Display display) {
    LoggedAppProcess app(folder_ / "client.log");
    ASSERT_TRUE(app.started()) << app.error();
    ASSERT_TRUE(pollMainUntil([&] { return !nameOwner().empty() || app.exited(); }, std::chrono::milliseconds(50)) &&
                !app.exited())
        << "pelk-desktop did not take its bus name\n"
        << app.log();
    const std::string owner = nameOwner();
    // The launcher reaches the client through its desktop entry, as a desktop's launchers do.
    const InstalledClient installed;
    const auto launcherLog = folder_ / "launcher.log";

    std::vector<TokenCall> calls;
    for (const char* method : {"Activate", "Open", "ActivateAction"}) {
      for (const char* key : {desktop::LaunchActivation::activationTokenKey, desktop::LaunchActivation::startupIdKey}) {
        for (const std::size_t size : {std::size_t{4000}, std::size_t{4100}, std::size_t{1} << 20}) {
          calls.push_back({method, key, size});
        }
      }
    }
    std::size_t made = 0;
    for (const TokenCall& tokenCall : calls) {
      SCOPED_TRACE(::testing::Message() << tokenCall.method << " " << tokenCall.key << " " << tokenCall.size);
      EXPECT_EQ(call(tokenCall), "");
      ++made;
      ASSERT_FALSE(app.exited()) << app.logTail(2000);
      ASSERT_EQ(nameOwner(), owner);
      EXPECT_EQ(occurrences(app.log(), droppedLine), made);
      if (display == Display::x11) {
        EXPECT_THAT(startupIdsOfWindows(app.pid()), Each(SizeIs(Le(desktop::LaunchActivation::maximumTokenLength))));
      }

      const std::vector<std::string> lines =
          runFakeLauncherProgram(launcherLog, {"--entry", "--until-focus-lost"}, {InstalledClient::desktopId});
      ASSERT_FALSE(lines.empty());
      ASSERT_THAT(lines.front(), StartsWith("opened "));
      ASSERT_THAT(lines.front(), Ne("opened none"));
      if (display == Display::wayland) {
        // Stops at the first launcher that kept the focus: each looked for its loss up to its give-up bound.
        ASSERT_EQ(lines.back(), "focus lost") << ::testing::PrintToString(lines);
      } else {
        ASSERT_EQ(lines.back(), "ended") << ::testing::PrintToString(lines);
        const std::string startupId = lines.front().substr(std::string("opened ").size());
        EXPECT_THAT(startupIdsOfWindowsOnceCarrying(app.pid(), startupId), Contains(startupId))
            << "launcher: " << ::testing::PrintToString(lines) << "\nwindows: " << describeWindowsOf(app.pid())
            << "\nclient: " << app.logTail(3000);
      }
      ASSERT_FALSE(app.exited());
      ASSERT_EQ(nameOwner(), owner);
    }
    // No token went to the log, nor (on Wayland) to the compositor.
    EXPECT_EQ(app.log().find(tokenText), std::string::npos);

    g_dbus_connection_call(bus_, appId, appPath, "org.gtk.Actions", "Activate",
                           g_variant_new_parsed("(%s, @av [], @a{sv} {})", "quit"), nullptr,
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr, nullptr);
    ASSERT_TRUE(app.waitForExit()) << "pelk-desktop did not quit";
    EXPECT_EQ(app.exitCode(), 0) << app.logTail(4000);
  }

  GDBusConnection* bus_ = nullptr;
  std::filesystem::path folder_;
};

// Named for the Wayland entry's filter (WaylandApp*).
using WaylandAppOverlongLaunchTokenTest = OverlongLaunchTokenTest;

TEST_F(OverlongLaunchTokenTest, ATokenNoLauncherMakesIsDroppedOnX) {
  if (!on(Display::x11)) GTEST_SKIP() << "needs the X display";
  callWithOverlongTokens(Display::x11);
}

TEST_F(WaylandAppOverlongLaunchTokenTest, ATokenNoLauncherMakesIsDroppedOnWayland) {
  if (!on(Display::wayland)) GTEST_SKIP() << "runs under scripts/headless --wayland";
  callWithOverlongTokens(Display::wayland);
}

}  // namespace
}  // namespace pelk::test
