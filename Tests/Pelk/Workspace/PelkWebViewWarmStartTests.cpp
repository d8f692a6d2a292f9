// The web view host taking over the web process that a warm view started ahead of it, over a real
// WebKitGTK view in a window, against the fake service (display needed: run in the headless
// wrapper).
#include <gtest/gtest.h>
#include <gtkmm/settings.h>
#include <gtkmm/window.h>
#include <unistd.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>

#include "Pelk/Account/AuthManager.h"
#include "Pelk/Workspace/BridgeManager.h"
#include "Pelk/Workspace/PelkWebView.h"
#include "Platform/Desktop/WebKitDataStore.h"
#include "Platform/Desktop/WebKitWarmView.h"
#include "Tests/Fakes/FakeService.h"
#include "Tests/Pelk/TestServices.h"
#include "Tests/Support/Desktop/EvaluateInPage.h"
#include "Tests/Support/Desktop/FinishedLoadCounter.h"
#include "Tests/Support/Desktop/GtkTest.h"
#include "Tests/Support/Desktop/WebKitCookies.h"
#include "Tests/Support/MainLoopWait.h"
#include "Tests/Support/ManualClock.h"
#include "Tests/Support/TemporaryHome.h"

namespace pelk {
namespace {

using nlohmann::json;

// The WebKit web processes this test process has started (directly or through the sandbox).
std::set<pid_t> webProcesses() {
  // Parent pid and command name of one process, both read from its /proc/<pid>/stat line.
  struct Entry {
    pid_t parent = 0;
    std::string name;
  };
  std::map<pid_t, Entry> processes;
  // Only directories of /proc whose names are all digits are processes; the rest, such as "self"
  // or "sys", are skipped.
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isdigit(c); })) {
      continue;
    }
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // The command name sits between the first '(' and the last ')', and may itself contain ')' or
    // spaces, so the closing bracket is searched from the end.
    const auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 2 > line.size()) continue;
    // The text after ") " begins with the state letter and then the parent pid, which the next two
    // reads take in that order.
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    Entry process{.name = line.substr(open + 1, close - open - 1)};
    rest >> state >> process.parent;
    processes[std::stoi(name)] = process;
  }
  std::set<pid_t> found;
  for (const auto& [pid, process] : processes) {
    // The kernel keeps at most 15 characters of a command name, so the match is on that truncated
    // prefix.
    if (process.name.rfind("WebKitWebProces", 0) != 0) continue;
    // Walks up the ancestors until pid 1 or a parent missing from the snapshot, so web processes
    // started through a sandbox wrapper still count as this process's descendants.
    for (pid_t up = process.parent; up > 1 && processes.count(up); up = processes[up].parent) {
      if (up == getpid()) {
        found.insert(pid);
        break;
      }
    }
  }
  return found;
}

class PelkWebViewWarmStartTest : public test::GtkTest {
 protected:
  void SetUp() override {
    GtkTest::SetUp();
    services_.useLocalBackend(webApp_.port());
    bridge_ = services_.makeBridge();
  }

  void TearDown() override {
    // The window goes first; it owns the managed view, so the view is destroyed before the cookie
    // store is settled and the base class tears down.
    window_.reset();
    test::settleCookieStore(dataStore_->networkSession());
    GtkTest::TearDown();
  }

  // Builds the view in a fresh window, presents it and waits until at least one page load has
  // finished; the returned view is owned by the window, and a later call replaces both.
  PelkWebView& makeView(std::shared_ptr<desktop::WebKitWarmView> warmView) {
    window_ = std::make_unique<Gtk::Window>();
    window_->set_default_size(1024, 700);
    view_ = Gtk::make_managed<PelkWebView>(PelkWebView::Collaborators{
        .bridgeManager = bridge_,
        .configuration = services_.configuration,
        .keychain = services_.keychain,
        .coordinator = {.bridgeManager = bridge_, .configuration = services_.configuration},
        .dataStore = dataStore_,
        .clock = std::make_shared<test::ManualClock>(),
        .appearance = Gtk::Settings::get_default(),
        .warmView = std::move(warmView)});
    window_->set_child(*view_);
    window_->present();
    test::FinishedLoadCounter loads(view_->webView());
    EXPECT_TRUE(loads.waitForMoreThan(0)) << "the page did not finish loading";
    return *view_;
  }

  test::TemporaryHome home_;
  test::TestServices services_{home_};
  fakes::FakeService webApp_;
  std::shared_ptr<BridgeManager> bridge_;
  // One ephemeral session shared by the fixture, the view and, in the first test, the warm view,
  // so tests can compare network sessions by pointer.
  std::shared_ptr<desktop::WebKitDataStore> dataStore_ =
      std::make_shared<desktop::WebKitDataStore>(webkit_network_session_new_ephemeral());
  std::unique_ptr<Gtk::Window> window_;
  PelkWebView* view_ = nullptr;
};

TEST_F(PelkWebViewWarmStartTest, TheFirstViewRunsInTheWarmWebProcessWithItsOwnScriptsSettingsAndCookies) {
  // The token is saved before the view exists, so both its cookie and the page's scripts can carry
  // it.
  ASSERT_TRUE(services_.keychain->save(AuthManager::tokenKey, "token-1"));
  // Processes already running are left out, so only those the warm view starts are counted.
  const std::set<pid_t> before = webProcesses();
  const auto warm = std::make_shared<desktop::WebKitWarmView>(dataStore_);
  std::set<pid_t> started;
  // Polls the main loop, recomputing the new processes on each pass, until the warm view's web
  // process shows up.
  ASSERT_TRUE(test::iterateMainUntil([&] {
    started.clear();
    for (pid_t pid : webProcesses()) {
      if (!before.count(pid)) started.insert(pid);
    }
    return !started.empty();
  })) << "the warm view started no web process";
  // Starting early must not fetch anything from the web application itself.
  EXPECT_TRUE(webApp_.requests().empty()) << "the warm view loaded something of the web application";

  PelkWebView& view = makeView(warm);
  // After the view has taken the warm view, a further take returns nothing.
  EXPECT_FALSE(warm->take()) << "the view did not take the warm view";
  std::set<pid_t> now;
  for (pid_t pid : webProcesses()) {
    if (!before.count(pid)) now.insert(pid);
  }
  // The same set of new pids as before the view existed means the page ran in the warm process and
  // no other was started.
  EXPECT_EQ(now, started) << "the page was not loaded in the warm web process";

  // The view's own configuration, not its relative's: scripts, user agent and cookies.
  const auto welcome = webApp_.requests("GET", "/welcome");
  ASSERT_EQ(welcome.size(), 1u);
  // The first request to the page already carries the token cookie, set before the load.
  EXPECT_NE(welcome[0].header("Cookie").value_or("").find("__pelk_token=token-1"), std::string::npos);
  // The page records what it saw in window.seen; the script's result is that object as JSON.
  const json seen = json::parse(test::evaluateInPage(view.webView(), "window.seen"));
  EXPECT_EQ(seen["isNativeApp"], true);
  EXPECT_EQ(seen["token"], "token-1");
  EXPECT_EQ(seen["userAgent"], welcome[0].header("User-Agent").value_or(""));
  // The view's own user agent, sent in the request header and seen by the page, contains this
  // Safari token.
  EXPECT_NE(seen["userAgent"].get<std::string>().find("Safari/605.1.15"), std::string::npos);
  EXPECT_EQ(test::evaluateInPage(view.webView(), "window.__PELK_NET_LOG_INSTALLED__ === true"), "true");
  // The view uses the fixture's session, the same one the warm view was started with.
  EXPECT_EQ(webkit_web_view_get_network_session(view.webView()), dataStore_->networkSession());
}

TEST_F(PelkWebViewWarmStartTest, AWarmViewOfAnotherSessionIsLeftAlone) {
  const auto otherStore = std::make_shared<desktop::WebKitDataStore>(webkit_network_session_new_ephemeral());
  const auto warm = std::make_shared<desktop::WebKitWarmView>(otherStore);
  PelkWebView& view = makeView(warm);
  EXPECT_EQ(webkit_web_view_get_network_session(view.webView()), dataStore_->networkSession());
  // A warm view on another session is not taken, so a take afterwards still returns it.
  EXPECT_TRUE(warm->take()) << "a view of another session was taken";
}

}  // namespace
}  // namespace pelk
