// Desktop notifications of the bridge as the notification server sees them: pelk-fake-notifications
// on a private bus of the test's own.
#include <gmock/gmock.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Pelk/Workspace/BridgeManager.h"
#include "Platform/Desktop/DesktopNotifications.h"
#include "Tests/Fakes/FakeNotificationServer.h"
#include "Tests/Fakes/PrivateSessionBus.h"
#include "Tests/Pelk/TestServices.h"
#include "Tests/Support/Services/InMemorySecretStore.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/MainLoopWait.h"
#include "Tests/Support/RunMain.h"
#include "Tests/Support/TemporaryHome.h"

namespace pelk {
namespace {

using core::awaitable;
using fakes::FakeNotificationServer;
using fakes::PrivateSessionBus;
using test::iterateMainUntil;
using ::testing::Contains;

// Each test gets its own session bus, with its own notification server on it.
class BridgeNotificationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::runMain([&]() -> awaitable<void> {
      bridge_ = services_.makeBridge();
      co_return;
    });
  }

  test::TemporaryHome home_;
  test::LogCapture logs_;
  // Declared before services_, because services_ is built with this bus's address and members are
  // built in declaration order.
  PrivateSessionBus bus_;
  // The bridge's notifications go to the private bus.
  test::TestServices services_{home_, std::make_shared<test::InMemorySecretStore>(),
                               std::make_shared<desktop::DesktopNotifications>(bus_.address())};
  std::shared_ptr<BridgeManager> bridge_;
};

// iterateMainUntil runs the main loop until the server has recorded the call. Each post is awaited
// before the next, so the calls arrive in order.
TEST_F(BridgeNotificationTest, PostsAtOnceWithAFreshIdentifierUnlessOneIsGiven) {
  // Started after the bridge was made; the bridge reaches it through the bus only when a
  // notification is posted.
  FakeNotificationServer server({.busAddress = bus_.address()});
  bridge_->showNotification(std::nullopt, "Pelk", "");
  ASSERT_TRUE(iterateMainUntil([&] { return server.calls().size() == 1; }));
  bridge_->showNotification(std::nullopt, "Pelk", "again");
  ASSERT_TRUE(iterateMainUntil([&] { return server.calls().size() == 2; }));
  bridge_->showNotification("download-report.pdf", "Download complete", "report.pdf");
  ASSERT_TRUE(iterateMainUntil([&] { return server.calls().size() == 3; }));
  bridge_->showNotification("download-report.pdf", "Download complete", "report.pdf");
  // The fourth call reuses the identifier of the third, so the server is asked to replace the
  // notification it created, while the earlier calls ask for a new one with replaces_id 0.
  ASSERT_TRUE(iterateMainUntil([&] { return server.calls().size() == 4; }));

  const auto calls = server.calls();
  EXPECT_EQ(calls[0]["summary"], "Pelk");
  EXPECT_EQ(calls[0]["body"], "");
  EXPECT_EQ(calls[0]["hints"]["sound-name"], "message-new-instant");
  // Two notifications without an identifier never share one: neither replaces the other.
  EXPECT_EQ(calls[1]["replaces_id"], 0);
  EXPECT_EQ(calls[2]["summary"], "Download complete");
  EXPECT_EQ(calls[2]["replaces_id"], 0);
  // The same given identifier replaces the earlier notification.
  EXPECT_EQ(calls[3]["replaces_id"], calls[2]["id"]);
}

// The server answers the call with this D-Bus error instead of creating a notification.
TEST_F(BridgeNotificationTest, AFailedNotificationIsLoggedOnly) {
  FakeNotificationServer server({.busAddress = bus_.address(),
                                 .failWith = std::pair{"org.freedesktop.Notifications.Error.Excess", "Too many"}});
  bridge_->showNotification("mpd-start-failed", "Sync", "The sync daemon did not start.");
  // The loop runs until the bridge has logged anything. The one recorded call shows that the
  // failed post was made once and not posted again by then.
  ASSERT_TRUE(iterateMainUntil([&] {
    const auto messages = logs_.messages("BridgeManager");
    return !messages.empty();
  }));
  EXPECT_THAT(logs_.messages("BridgeManager"), Contains("Notification failed: <private>"));
  EXPECT_EQ(server.calls().size(), 1u);
}

}  // namespace
}  // namespace pelk
