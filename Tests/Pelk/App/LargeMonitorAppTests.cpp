// The real pelk-desktop on X monitors far larger than the usual ones, signed in against the fake
// service and showing a page that animates without end (so its window draws on): started on a
// screen of 8192 x 4320 (the PelkAppLargeScreenTests entry, scripts/headless --screen 8192x4320),
// and on the default screen while a monitor of 8192 x 4320 and then one of 65535 x 65535, the
// largest RandR allows, is defined over it (as any X client may) and GDK reads its monitors again.
//
// The client hands its frames to the X server through a pool of cairo's shared memory sized for
// the largest monitor (Platform/Desktop/XlibFramePool.h), made at its first frame and again
// whenever the largest monitor's frame needs blocks of another size: one System V segment of eight
// blocks, each the first power of two above a frame of that monitor, at most 1 GiB. The server may
// refuse what a pool that large asks of it, and GDK ends the process on an X error nobody trapped.
// Whatever the monitor, the client must run on, and its frames go through a pool of that size:
// while the window draws, the segment is attached in the client with pages resident (once it
// rests, the pool's pages are given back, so the tests look while it draws).
// cairo lets go of a pool of blocks of 64 MiB and more only where its segment starts on the blocks'
// alignment; elsewhere it keeps the pool, and hands the blocks of every pool asked for later out of
// it, so no pool made for smaller monitors could be told from the large one it keeps. Where a test
// follows pools from a large monitor back to a smaller one, the client attaches its segments on
// their alignment (Tests/Support/SegmentPlacement.h).
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Tests/Fakes/FakeService.h"
#include "Tests/Fakes/ScriptedReply.h"
#include "Tests/Pelk/App/LoggedAppProcess.h"
#include "Tests/Pelk/App/StoredSession.h"
#include "Tests/Support/Desktop/RandRMonitor.h"
#include "Tests/Support/MainLoopWait.h"
#include "Tests/Support/ProgramOutput.h"
#include "Tests/Support/SegmentPlacement.h"
#include "Tests/Support/SessionBusConnection.h"
#include "Tests/Support/SysVSegments.h"
#include "Tests/Support/TemporaryHome.h"

namespace pelk::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* appId = "com.pelk.desktop";
constexpr const char* appPath = "/com/pelk/desktop";
constexpr const char* accessToken = "large-monitor-access-token";
constexpr const char* refreshToken = "large-monitor-refresh-token";
constexpr std::size_t mib = std::size_t{1} << 20;
constexpr std::size_t gib = std::size_t{1} << 30;

// The web application's first page, as a skeleton screen: a light band sweeping across the whole
// view, repainted at every frame. It tells the host it is ready, and asks for "/frames" at every
// tenth frame it runs, which the test counts.
constexpr const char* animatedPage = R"html(<!DOCTYPE html>
<html lang="en">
<head><meta charset="utf-8"><title>Pelk</title>
<style>
html, body { margin: 0; height: 100%; }
body { background: linear-gradient(90deg, #eee 25%, #ccc 37%, #eee 63%); background-size: 400% 100%;
       animation: shimmer 1.4s linear infinite; }
@keyframes shimmer { from { background-position: 100% 50%; } to { background-position: 0 50%; } }
</style></head>
<body>
<script>
window.__PELK_BRIDGE__ = { receiveFromNative() {} };
window.webkit?.messageHandlers?.pelkBridge?.postMessage({type: 'bridgeReady'});
let frames = 0;
function frame() {
  if (++frames % 10 === 0) fetch('/frames', {cache: 'no-store'}).catch(() => {});
  requestAnimationFrame(frame);
}
requestAnimationFrame(frame);
</script>
</body>
</html>
)html";

// How long a step may take on a loaded machine: a frame of 8192 x 4320 is drawn in software, and a
// pool of 1 GiB blocks writes half a gigabyte as it is made. A guard against a hang, not a goal.
constexpr auto stepGuard = std::chrono::seconds(120);

// The X screen's size in pixels, as a window manager reads it; 0 x 0 when it cannot be read.
struct ScreenSize {
  int width = 0;
  int height = 0;
};
ScreenSize xScreenSize() {
  ScreenSize size;
  std::istringstream(outputOf({"xdotool", "getdisplaygeometry"})) >> size.width >> size.height;
  return size;
}

// What became of the client, with the last lines of its log, for a failure's message.
std::string fate(const LoggedAppProcess& app) {
  const std::string log = app.log();
  return (app.exited() ? "the client ended with status " + std::to_string(app.exitCode()) : "the client runs") +
         "; its log ends:\n" + log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
}

class LargeMonitorAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!onX()) GTEST_SKIP() << "needs the X display";
    // Every client of the server sees the monitors a test defines, and would size its frames'
    // memory for them: these run on an X server of their own (PelkAppLargeMonitorTests,
    // PelkAppLargeScreenTests), never beside other tests.
    if (!g_getenv("PELK_TEST_X_SERVER_OF_ITS_OWN")) GTEST_SKIP() << "runs on an X server of its own";
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(bus_, nullptr) << "no session bus (run inside scripts/headless)";
    ASSERT_EQ(nameOwner(), "") << "another instance already owns " << appId;
    // Signed in against the fake service: the client shows the web application's page.
    home_.emplace();
    pointAtFakeService(home_->settingsFile(), service_.port());
    service_.setAccessToken(accessToken);
    service_.setRefreshToken(refreshToken);
    service_.setReply("GET", "/welcome", fakes::ScriptedReply::text(200, animatedPage, "text/html; charset=utf-8"));
    service_.setReply("GET", "/frames", fakes::ScriptedReply::text(204, ""));
    ASSERT_TRUE(storeSession(accessToken, refreshToken));
  }

  void TearDown() override {
    if (home_) clearSession();
    g_clear_object(&bus_);
  }

  // The unique name owning the application's name, or "" when nobody does.
  std::string nameOwner() { return test::nameOwner(bus_, appId); }

  // Starts the client, with its segments placed as `placement` says, and waits until its page runs
  // frames; the client is null (and the test has failed) when it never got there.
  std::unique_ptr<LoggedAppProcess> startDrawing(SegmentPlacement placement = SegmentPlacement::asTheSystemChooses) {
    std::vector<std::string> environment;
    if (placement != SegmentPlacement::asTheSystemChooses) {
      const char* options = g_getenv("ASAN_OPTIONS");
      environment = segmentPlacementEnvironment(placement, options ? options : "");
    }
    auto app = std::make_unique<LoggedAppProcess>(home_->root() / "client.log", environment);
    EXPECT_TRUE(app->started()) << app->error();
    if (!app->started()) return nullptr;
    const bool drawing = waitUntil([&] { return pageFrames() > 0 || app->exited(); }) && !app->exited();
    EXPECT_TRUE(drawing) << "the page never ran its frames; " << fate(*app);
    if (!drawing) return nullptr;
    owner_ = nameOwner();
    return app;
  }

  // Waits, while the window draws, until the client has a System V segment of `bytes` with pages
  // resident, none of `notAmong` (a segment made since): its frames went through it. False when the
  // client ended first, or the guard passed.
  bool framesGoThroughPool(const LoggedAppProcess& app, std::size_t bytes,
                           const std::vector<SysVSegment>& notAmong = {}) {
    std::vector<SysVSegment> segments;
    const auto seen = [&] {
      segments = sysVSegments(app.pid());
      for (const SysVSegment& segment : segments) {
        const bool made = std::ranges::none_of(notAmong, [&](const SysVSegment& old) { return old.id == segment.id; });
        if (segment.bytes == bytes && made && segment.residentBytes > 0) return true;
      }
      return false;
    };
    // Once seen, it holds: the pages may go back right after (a remade pool).
    bool wentThrough = false;
    const bool found = waitUntil([&] { return (wentThrough = wentThrough || seen()) || app.exited(); }) &&
                       wentThrough && !app.exited();
    if (!found) {
      ADD_FAILURE() << "no segment of " << bytes / 1024 << " KiB with pages resident while the window draws, but "
                    << describe(segments) << "; " << fate(app);
    }
    return found;
  }

  // Waits until the page has run `frames` more frames: the window draws on. False when the client
  // ended first.
  bool drawsOn(const LoggedAppProcess& app, std::size_t frames) {
    const std::size_t from = pageFrames();
    const bool drew = waitUntil([&] { return pageFrames() >= from + frames || app.exited(); }) && !app.exited();
    EXPECT_TRUE(drew) << "the page ran no more frames; " << fate(app);
    return drew;
  }

  // The client has run on: the same process still owns the application's name, it quits when
  // asked, cleanly, and the X server refused it nothing.
  void quitsCleanly(LoggedAppProcess& app) {
    ASSERT_FALSE(app.exited()) << fate(app);
    EXPECT_EQ(nameOwner(), owner_);
    g_dbus_connection_call(bus_, appId, appPath, "org.gtk.Actions", "Activate",
                           g_variant_new_parsed("(%s, @av [], @a{sv} {})", "quit"), nullptr,
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr, nullptr);
    ASSERT_TRUE(app.waitForExit()) << "pelk-desktop did not quit";
    EXPECT_EQ(app.exitCode(), 0) << fate(app);
    EXPECT_EQ(occurrences(app.log(), "X Window System error"), 0u) << fate(app);
  }

  GDBusConnection* bus_ = nullptr;

 private:
  // The frames the page has run, counted in tens.
  std::size_t pageFrames() const { return service_.requests("GET", "/frames").size() * 10; }

  // Waits, iterating the main loop, until `done` holds: what it watches (the client's memory
  // map, the fake service's requests) changes outside the main loop.
  static bool waitUntil(const std::function<bool()>& done) {
    return pollMainUntil(done, std::chrono::milliseconds(100), stepGuard);
  }

  std::optional<TemporaryHome> home_;
  fakes::FakeService service_;
  std::string owner_;
};

// Named for the large screen's entry (LargeScreenApp*), and run there alone.
class LargeScreenAppTest : public LargeMonitorAppTest {
 protected:
  void SetUp() override {
    const ScreenSize screen = xScreenSize();
    if (screen.width != 8192 || screen.height != 4320) {
      GTEST_SKIP() << "runs under scripts/headless --screen 8192x4320";
    }
    LargeMonitorAppTest::SetUp();
  }
};

// Started on the screen, the client sizes its pool for it at its first frame: 8192 x 4320 x 4
// bytes, 135 MiB, makes blocks of 256 MiB and a segment of 2 GiB.
TEST_F(LargeScreenAppTest, TheClientDrawsOnAScreenOf8192x4320) {
  const std::unique_ptr<LoggedAppProcess> app = startDrawing();
  ASSERT_TRUE(app);
  ASSERT_TRUE(framesGoThroughPool(*app, 2 * gib));
  ASSERT_TRUE(drawsOn(*app, 30));
  quitsCleanly(*app);
}

// On a 2560 x 1440 screen the pool is small (16 MiB blocks, a 128 MiB segment), and cairo's own
// segment for a frame of the default window (1440 x 900, 8 MiB blocks) is 64 MiB: the two are told
// apart. A monitor defined over the screen's output becomes the largest while the window draws,
// and the client makes its pool again for it; then the monitor grows to RandR's largest, and the
// pool's blocks to cairo's largest (1 GiB: 65535 x 65535 x 4 bytes, 16 GiB a frame, is more than a
// pool holds). Once the monitor is gone again, the client makes a small pool again, and the large
// ones are let go.
TEST_F(LargeMonitorAppTest, TheClientDrawsOnAsAMonitorGrowsToTheLargestRandRAllows) {
  const ScreenSize screen = xScreenSize();
  if (screen.width != 2560 || screen.height != 1440) GTEST_SKIP() << "runs under scripts/headless --screen 2560x1440";
  const std::unique_ptr<LoggedAppProcess> app = startDrawing(SegmentPlacement::onItsAlignment);
  ASSERT_TRUE(app);
  ASSERT_TRUE(framesGoThroughPool(*app, 128 * mib));
  const std::vector<SysVSegment> beforeTheMonitor = sysVSegments(app->pid());

  struct Step {
    int width;
    int height;
    std::size_t segment;
  };
  std::optional<RandRMonitor> monitor;
  for (const Step& step : {Step{8192, 4320, 2 * gib}, Step{65535, 65535, 8 * gib}}) {
    SCOPED_TRACE(::testing::Message() << "a monitor of " << step.width << " x " << step.height);
    if (!monitor) {
      monitor.emplace(step.width, step.height);
      ASSERT_TRUE(monitor->defined()) << monitor->error();
    } else {
      ASSERT_TRUE(monitor->resize(step.width, step.height)) << monitor->error();
    }
    ASSERT_TRUE(framesGoThroughPool(*app, step.segment));
    ASSERT_TRUE(drawsOn(*app, 30));
  }
  for (const SysVSegment& segment : sysVSegments(app->pid())) {
    EXPECT_EQ(segment.address % std::bit_floor(segment.bytes), 0u)
        << "a segment of " << segment.bytes / 1024 << " KiB off its alignment: the client placed none";
  }
  monitor.reset();
  // The frames go through a small pool made for the screen's monitor once the client has read its
  // monitors again, a segment of its own; the large pool's pages stay resident until then.
  ASSERT_TRUE(framesGoThroughPool(*app, 128 * mib, beforeTheMonitor));
  std::vector<SysVSegment> large = sysVSegments(app->pid());
  std::erase_if(large, [](const SysVSegment& segment) { return segment.bytes < 2 * gib; });
  EXPECT_TRUE(large.empty()) << "the pools for the monitor that is gone are still attached: " << describe(large);
  ASSERT_TRUE(drawsOn(*app, 30));
  quitsCleanly(*app);
}

}  // namespace
}  // namespace pelk::test
