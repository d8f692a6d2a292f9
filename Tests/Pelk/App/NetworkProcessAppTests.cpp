// WebKit's network process ends under the running client, signed in (a WebKit crash, the
// out-of-memory killer, a package update): WebKit fails the page load it could not hand over with
// its internal error. The client loads its page again by itself, and the page comes back signed in
// with nothing pressed. The network process is a child of the client's process (here, the test's).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Pelk/App/PelkDesktopApp.h"
#include "Pelk/Workspace/BridgeManager.h"
#include "Pelk/Workspace/ConnectionErrorView.h"
#include "Pelk/Workspace/ContentView.h"
#include "Platform/Core/SettingsStore.h"
#include "Platform/Desktop/LibsecretStore.h"
#include "Tests/Fakes/FakeService.h"
#include "Tests/Fakes/ScriptedReply.h"
#include "Tests/Pelk/App/BridgeRecorderService.h"
#include "Tests/Pelk/App/RunApp.h"
#include "Tests/Pelk/App/StoredSession.h"
#include "Tests/Pelk/App/TestAppServices.h"
#include "Tests/Pelk/App/WorkspacePage.h"
#include "Tests/Support/MainLoopWait.h"
#include "Tests/Support/ProcessTree.h"
#include "Tests/Support/Services/ForwardingSecretStore.h"
#include "Tests/Support/Services/MainThreadGuardedSecretStore.h"
#include "Tests/Support/TemporaryHome.h"

namespace pelk::test {
namespace {

// The keychain's first reading of the Secret Service waits until the test lets it go, so that the
// window stays on its loading screen, before any page of the web application is asked for.
class HeldLoadStore final : public ForwardingSecretStore {
 public:
  using ForwardingSecretStore::ForwardingSecretStore;

  void release() {
    const std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

  Items loadAll(std::string_view service) override {
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return released_; });
    }
    return inner().loadAll(service);
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool released_ = false;
};

// WebKit's network processes below this process.
std::vector<pid_t> networkProcesses() {
  std::vector<pid_t> found;
  for (const ProcessEntry& process : descendants(getpid())) {
    if (process.name.starts_with("WebKitNetworkPr")) found.push_back(process.pid);
  }
  return found;
}

// Ends every network process below this process as a crash would, and waits until WebKit has
// seen each go (reaped it); false when none ran or one stayed.
bool killNetworkProcesses() {
  const std::vector<pid_t> killed = networkProcesses();
  for (pid_t pid : killed) ::kill(pid, SIGKILL);
  return !killed.empty() && pollMainUntil(
                                [&] {
                                  return std::none_of(killed.begin(), killed.end(),
                                                      [](pid_t pid) { return processEntry(pid).has_value(); });
                                },
                                std::chrono::milliseconds(20));
}

class NetworkProcessAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    serveBridgeRecorder(service_, *settings_);
    ASSERT_TRUE(storeSession("token-1", "refresh-1"));
  }

  void TearDown() override { clearSession(); }

  // Whether the page shows, signed in: it holds the token the service now accepts.
  bool signedInPageShown(PelkDesktopApp& app) const {
    WebKitWebView* view = workspacePage(app);
    if (!view) return false;
    const std::vector<std::string> tokens = tokensReceived(view);
    return !tokens.empty() && tokens.back() == service_.accessToken();
  }

  TemporaryHome home_;
  fakes::FakeService service_;
  std::shared_ptr<core::SettingsStore> settings_ = std::make_shared<core::SettingsStore>(home_.settingsFile());
};

TEST_F(NetworkProcessAppTest, ThePageComesBackSignedInByItselfWhenTheNetworkProcessEndsBeforeOrDuringItsLoad) {
  enum class Moment { beforeTheLoad, whileTheServiceHoldsThePage };
  for (const Moment moment : {Moment::beforeTheLoad, Moment::whileTheServiceHoldsThePage}) {
    SCOPED_TRACE(moment == Moment::beforeTheLoad ? "before the load" : "while the service holds the page");
    const auto held = std::make_shared<HeldLoadStore>(std::make_shared<desktop::LibsecretStore>());
    if (moment == Moment::whileTheServiceHoldsThePage) held->release();
    const auto services = makeTestAppServices(home_, settings_, [&](AppServices::Platform& platform) {
      platform.secretStore = std::make_shared<MainThreadGuardedSecretStore>(held);
    });
    if (moment == Moment::whileTheServiceHoldsThePage) {
      service_.scriptNextReply("GET", "/welcome", fakes::ScriptedReply::stalled());
    }
    const std::size_t asked = service_.requests("GET", "/welcome").size();

    runApp(services, [&](PelkDesktopApp& app) {
      if (moment == Moment::beforeTheLoad) {
        // The start's own network process is up, and the window waits for the stored session.
        ASSERT_TRUE(pollMainUntil([] { return !networkProcesses().empty(); }, std::chrono::milliseconds(20)));
        ASSERT_TRUE(killNetworkProcesses());
        EXPECT_EQ(service_.requests("GET", "/welcome").size(), asked) << "the page was asked for already";
        held->release();
      } else {
        ASSERT_TRUE(pollMainUntil([&] { return service_.stalledCount() == 1; }, std::chrono::milliseconds(20)))
            << "the page was never asked for";
        ASSERT_TRUE(killNetworkProcesses());
      }
      // Nothing pressed from here on.
      EXPECT_TRUE(iterateMainUntil([&] { return signedInPageShown(app); }))
          << "the page never came back signed in (connection-error screen: "
          << services->bridgeManager()->connectionError.get().has_value() << ")";
      auto* content = dynamic_cast<ContentView*>(app.mainWindow()->get_child());
      ASSERT_NE(content, nullptr);
      EXPECT_EQ(content->screen(), ContentScreen::workspace);
      EXPECT_EQ(services->bridgeManager()->connectionError.get(), std::nullopt);
    });
    // A run that ended early must not leave the keychain's thread waiting.
    held->release();
  }
}

// WebKit fails the load again the same way (its new network process goes too): the window shows
// the connection-error screen, not a dead page, and its Retry brings the page back.
TEST_F(NetworkProcessAppTest, ThePageFailingTheSameWayAgainShowsTheConnectionScreenWhoseRetryBringsItBack) {
  const auto services = makeTestAppServices(home_, settings_);
  service_.scriptNextReply("GET", "/welcome", fakes::ScriptedReply::stalled());
  service_.scriptNextReply("GET", "/welcome", fakes::ScriptedReply::stalled());
  const std::size_t asked = service_.requests("GET", "/welcome").size();

  runApp(services, [&](PelkDesktopApp& app) {
    auto* content = dynamic_cast<ContentView*>(app.mainWindow()->get_child());
    ASSERT_NE(content, nullptr);
    ASSERT_TRUE(pollMainUntil([&] { return service_.stalledCount() == 1; }, std::chrono::milliseconds(20)))
        << "the page was never asked for";
    ASSERT_TRUE(killNetworkProcesses());
    // The load again, held in its turn.
    ASSERT_TRUE(pollMainUntil(
        [&] { return service_.requests("GET", "/welcome").size() == asked + 2 && service_.stalledCount() == 1; },
        std::chrono::milliseconds(20)))
        << "the page was not loaded again";
    ASSERT_TRUE(killNetworkProcesses());

    ASSERT_TRUE(iterateMainUntil([&] { return content->screen() == ContentScreen::connectionError; }))
        << "no connection-error screen after the second failure";
    auto* error = dynamic_cast<ConnectionErrorView*>(content->screenWidget());
    ASSERT_NE(error, nullptr);

    g_signal_emit_by_name(error->retryButton().gobj(), "clicked");
    EXPECT_TRUE(iterateMainUntil([&] { return signedInPageShown(app); })) << "Retry did not bring the page back";
  });
}

}  // namespace
}  // namespace pelk::test
