// Desktop notifications as the notification server sees them: pelk-fake-notifications on a
// private bus (so servers of tests running in parallel never answer for each other), and once on
// the headless wrapper's session bus through the shared instance.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "Platform/Desktop/DesktopNotifications.h"
#include "Platform/Desktop/NotificationError.h"
#include "Tests/Fakes/FakeNotificationServer.h"
#include "Tests/Fakes/PrivateSessionBus.h"
#include "Tests/Support/RunMain.h"

using namespace pelk::desktop;
using pelk::core::awaitable;
using pelk::fakes::FakeNotificationServer;
using pelk::fakes::PrivateSessionBus;
using pelk::test::runMain;
using ::testing::HasSubstr;
using json = nlohmann::json;

namespace {

void post(DesktopNotifications& notifications, std::string identifier, std::string title, std::string body) {
  runMain([&]() -> awaitable<void> { co_await notifications.post(identifier, title, body); });
}

// The message of the NotificationError that posting ends with, or "" when it succeeds.
std::string postError(DesktopNotifications& notifications, std::string identifier = "id") {
  try {
    post(notifications, std::move(identifier), "Title", "Body");
  } catch (const NotificationError& error) {
    return error.what();
  }
  return "";
}

class DesktopNotificationsTest : public ::testing::Test {
 protected:
  FakeNotificationServer::Options onPrivateBus() const { return {.busAddress = bus_.address()}; }

  PrivateSessionBus bus_;
  DesktopNotifications notifications_{bus_.address()};
};

}  // namespace

TEST_F(DesktopNotificationsTest, SendsTheFieldsAndReplacesByIdentifier) {
  FakeNotificationServer server(onPrivateBus());
  post(notifications_, "download-report.pdf", "Download complete", "report.pdf");
  post(notifications_, "mpd-start-failed", "Sync", "The sync daemon did not start.");
  post(notifications_, "download-report.pdf", "Download complete", "report.pdf (again)");

  const auto calls = server.calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0], json::parse(R"({
    "app_name": "Pelk", "replaces_id": 0, "app_icon": "", "summary": "Download complete", "body": "report.pdf",
    "actions": [], "hints": {"sound-name": "message-new-instant"}, "expire_timeout": -1, "id": 1})"));
  EXPECT_EQ(calls[1]["replaces_id"], 0);
  EXPECT_EQ(calls[1]["summary"], "Sync");
  EXPECT_EQ(calls[1]["id"], 2);
  // The same identifier replaces the notification the server gave it.
  EXPECT_EQ(calls[2]["replaces_id"], calls[0]["id"]);
  EXPECT_EQ(calls[2]["body"], "report.pdf (again)");
}

TEST_F(DesktopNotificationsTest, TextThatIsNotUTF8IsStillShown) {
  // A downloaded file's name is bytes; D-Bus only carries UTF-8.
  FakeNotificationServer server(onPrivateBus());
  post(notifications_, "download-x", "Download complete", "r\xe9sum\xe9.pdf");
  const auto calls = server.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["body"], "r\uFFFDsum\uFFFD.pdf");
}

TEST_F(DesktopNotificationsTest, BodiesAreEscapedForServersThatReadMarkup) {
  const std::string body = R"(Grace shared <a href="https://evil.example">notes</a> & more)";
  {
    FakeNotificationServer server({.busAddress = bus_.address(), .bodyMarkup = true});
    post(notifications_, "share-1", "Shared with you", body);
    const auto calls = server.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]["body"], "Grace shared &lt;a href=&quot;https://evil.example&quot;&gt;notes&lt;/a&gt; &amp; more");
    EXPECT_EQ(calls[0]["summary"], "Shared with you");  // summaries are never markup
  }
  DesktopNotifications plainClient(bus_.address());
  FakeNotificationServer plain(onPrivateBus());
  post(plainClient, "share-2", "Shared with you", body);
  const auto calls = plain.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["body"], body);
}

TEST_F(DesktopNotificationsTest, AnErrorReplyThrowsTheServersMessage) {
  FakeNotificationServer server(
      {.busAddress = bus_.address(), .failWith = std::pair{"org.freedesktop.Notifications.Error.Excess", "Too many notifications"}});
  EXPECT_EQ(postError(notifications_, "same"), "Too many notifications");
  // A refused notification has no id that a later one could replace.
  EXPECT_EQ(postError(notifications_, "same"), "Too many notifications");
  const auto calls = server.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1]["replaces_id"], 0);
}

TEST_F(DesktopNotificationsTest, WithoutAServerPostingThrows) {
  EXPECT_THAT(postError(notifications_), HasSubstr("org.freedesktop.Notifications"));
  // The connection stays usable: a server that appears later is reached.
  FakeNotificationServer server(onPrivateBus());
  EXPECT_EQ(postError(notifications_), "");
  EXPECT_EQ(server.calls().size(), 1u);
}

TEST(DesktopNotifications, WithoutABusPostingThrows) {
  DesktopNotifications notifications("unix:path=/nonexistent/pelk-test-bus");
  EXPECT_NE(postError(notifications), "");
}

TEST(DesktopNotifications, TheSharedInstanceUsesTheSessionBus) {
  // Waits in the bus's queue while another test's server holds the name.
  FakeNotificationServer server;
  DesktopNotifications::shared()->requestAuthorization();
  post(*DesktopNotifications::shared(), "shared", "Shared with you", "A note");
  const auto calls = server.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["summary"], "Shared with you");
}
