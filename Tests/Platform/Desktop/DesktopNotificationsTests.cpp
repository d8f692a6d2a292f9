// Desktop notifications as the notification server sees them: pelk-fake-notifications on a
// private bus (so servers of tests running in parallel never answer for each other), and once on
// the headless wrapper's session bus through the shared instance.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Core/GLibOwners.h"
#include "Platform/Core/MainExecutor.h"
#include "Platform/Core/Task.h"
#include "Platform/Desktop/DesktopNotifications.h"
#include "Platform/Desktop/NotificationError.h"
#include "Tests/Fakes/FakeNotificationServer.h"
#include "Tests/Fakes/PrivateSessionBus.h"
#include "Tests/Support/MainLoopWait.h"
#include "Tests/Support/RunMain.h"

using namespace pelk::desktop;
using pelk::core::awaitable;
using pelk::fakes::FakeNotificationServer;
using pelk::fakes::PrivateSessionBus;
using pelk::core::GErrorOwner;
using pelk::core::GObjectRef;
using pelk::core::GOwned;
using pelk::test::iterateMainUntil;
using pelk::test::runMain;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;
using json = nlohmann::json;

namespace {

// Runs the main loop until this one post has ended, so callers see its result synchronously. A
// NotificationError raised inside the coroutine reaches the caller through runMain, which
// postError relies on.
void post(DesktopNotifications& notifications, std::string identifier, std::string title, std::string body) {
  runMain([&]() -> awaitable<void> { co_await notifications.post(identifier, title, body); });
}

// The message of the NotificationError that posting ends with, or "" when it succeeds.
std::string postError(DesktopNotifications& notifications, std::string identifier = "id") {
  // Only NotificationError is caught. Any other exception escapes and fails the test, so an empty
  // result always means the post succeeded.
  try {
    post(notifications, std::move(identifier), "Title", "Body");
  } catch (const NotificationError& error) {
    return error.what();
  }
  return "";
}

// A notification server inside the test process, on a connection of its own, that leaves every
// Notify whose summary is "hold" unanswered until release(), so a test can look at what else
// reaches the server meanwhile. Answers the others at once.
class HoldingNotificationServer {
 public:
  struct Call {
    std::string summary;
    std::string body;
    std::uint32_t replacesId;
    std::uint32_t id;
  };

  explicit HoldingNotificationServer(const std::string& busAddress) {
    GErrorOwner error;
    // This is a separate message-bus client connection at the given address. The server therefore
    // owns the name from a different unique name than the DesktopNotifications under test, and a
    // failed connection throws with GLib's message.
    connection_ = GObjectRef<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(
        busAddress.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, error.out()));
    if (!connection_) throw std::runtime_error(error.message());
    // Only Notify, with the eight freedesktop arguments and a uint reply, and GetCapabilities are
    // declared. These are the only two methods dispatched to onCall.
    node_.reset(g_dbus_node_info_new_for_xml(R"XML(
      <node><interface name="org.freedesktop.Notifications">
        <method name="Notify">
          <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
          <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
          <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
        </method>
        <method name="GetCapabilities"><arg type="as" direction="out"/></method>
      </interface></node>)XML",
                                               nullptr));
    // Method calls on the object go to onCall with this server as user data. There are no property
    // get or set handlers.
    static const GDBusInterfaceVTable vtable = {&HoldingNotificationServer::onCall, nullptr, nullptr, {}};
    registration_ = g_dbus_connection_register_object(connection_.get(), "/org/freedesktop/Notifications",
                                                      node_->interfaces[0], &vtable, this, nullptr, nullptr);
    // Acquiring the name is asynchronous. The callback sets owned_, and the constructor spins the
    // main loop until it does, so a post made right after construction reaches this server rather
    // than finding no owner.
    owner_ = g_bus_own_name_on_connection(
        connection_.get(), "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer self) { static_cast<HoldingNotificationServer*>(self)->owned_ = true; },
        nullptr, this, nullptr);
    if (!iterateMainUntil([&] { return owned_; })) throw std::runtime_error("the server never owned its name");
  }

  // Held calls are answered first so no client is left waiting. Then the name and object are
  // dropped, and the flush pushes those replies out before the connection is released.
  ~HoldingNotificationServer() {
    release();
    g_bus_unown_name(owner_);
    g_dbus_connection_unregister_object(connection_.get(), registration_);
    g_dbus_connection_flush_sync(connection_.get(), nullptr, nullptr);
  }

  // Every Notify received so far, in the order it arrived (a held one with its id to be).
  const std::vector<Call>& calls() const noexcept { return calls_; }
  std::size_t heldCount() const noexcept { return held_.size(); }

  // Answers the held calls.
  void release() {
    // std::exchange empties held_ before replying. After this, heldCount() is 0, and the
    // destructor's second release() answers nothing twice. Each return consumes the invocation
    // reference that was kept when the call was held.
    for (auto& [invocation, id] : std::exchange(held_, {})) {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
    }
  }

 private:
  static void onCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                     GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<HoldingNotificationServer*>(data);
    // Capabilities are answered with an empty list, so a client sees no optional features on this
    // server.
    if (g_strcmp0(method, "GetCapabilities") == 0) {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(@as)", g_variant_new_strv(nullptr, 0)));
      return;
    }
    const gchar* summary = nullptr;
    const gchar* body = nullptr;
    guint32 replacesId = 0;
    // The "&s" formats borrow strings from parameters without copying. summary and body are copied
    // into calls_ before the handler returns. The nullptr slots skip app_name, icon, actions,
    // hints and timeout.
    g_variant_get(parameters, "(&su&s&s&s@as@a{sv}i)", nullptr, &replacesId, nullptr, &summary, &body, nullptr, nullptr,
                  nullptr);
    // A replacing call keeps the id it replaces, and a new one takes the next counter value. For
    // example, two new calls get 1 and 2, then one replacing 1 gets 1 while lastId_ stays 2.
    const std::uint32_t id = replacesId != 0 ? replacesId : ++self->lastId_;
    self->calls_.push_back({summary, body, replacesId, id});
    // A held call is already recorded in calls_ with its id-to-be. calls() therefore lists it
    // before its caller has any reply.
    if (g_strcmp0(summary, "hold") == 0) {
      self->held_.emplace_back(invocation, id);  // the invocation's reference is kept until answered
    } else {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
    }
  }

  GObjectRef<GDBusConnection> connection_;
  // The node info must outlive the registration, which uses its first interface.
  GOwned<GDBusNodeInfo, g_dbus_node_info_unref> node_;
  guint registration_ = 0;
  guint owner_ = 0;
  bool owned_ = false;
  std::uint32_t lastId_ = 0;
  std::vector<Call> calls_;
  // Holds invocations not yet returned, each paired with the id its reply will carry.
  std::vector<std::pair<GDBusMethodInvocation*, std::uint32_t>> held_;
};

// Members are built in declaration order, so bus_ exists before notifications_ is connected to its
// address. Each test gets its own bus and client.
class DesktopNotificationsTest : public ::testing::Test {
 protected:
  // Points a FakeNotificationServer at the test's private bus, leaving every other option at its
  // default.
  FakeNotificationServer::Options onPrivateBus() const { return {.busAddress = bus_.address()}; }

  PrivateSessionBus bus_;
  DesktopNotifications notifications_{bus_.address()};
};

}  // namespace

// Traced through the fake: the first post gets id 1 and the second id 2. The third reuses the
// first's identifier, so it is sent with replaces_id 1.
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

TEST_F(DesktopNotificationsTest, PostsOfOneIdentifierStartedTogetherReplaceInTurn) {
  FakeNotificationServer server(onPrivateBus());
  const std::string identifier = "download-report.pdf";
  const std::string title = "Download complete";
  const std::string first = "report.pdf";
  const std::string second = "report.pdf (again)";
  // Both posts are spawned before either is awaited, so the second starts while the first has no
  // id yet. It must wait for that id rather than go out with replaces_id 0 as well.
  runMain([&]() -> awaitable<void> {
    // Both start before either has its answer.
    auto earlier = pelk::core::spawnChild(pelk::core::mainExecutor(), [&]() -> awaitable<void> {
      co_await notifications_.post(identifier, title, first);
    });
    auto later = pelk::core::spawnChild(pelk::core::mainExecutor(), [&]() -> awaitable<void> {
      co_await notifications_.post(identifier, title, second);
    });
    co_await earlier.value();
    co_await later.value();
  });

  const auto calls = server.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0]["body"], first);
  EXPECT_EQ(calls[0]["replaces_id"], 0);
  EXPECT_EQ(calls[1]["body"], second);
  EXPECT_EQ(calls[1]["replaces_id"], calls[0]["id"]);
}

TEST_F(DesktopNotificationsTest, APostWaitsForTheUnansweredOneOfItsIdentifierOnly) {
  HoldingNotificationServer server(bus_.address());
  // Strings are captured by value because the spawned coroutine runs after this lambda returns.
  // The fixture's client is captured by reference because it outlives every task.
  auto start = [&](std::string identifier, std::string title, std::string body) {
    return pelk::core::spawn(pelk::core::mainExecutor(), [&notifications = notifications_, identifier, title,
                                                          body]() -> awaitable<void> {
      co_await notifications.post(identifier, title, body);
    });
  };
  auto held = start("upload", "hold", "first");
  auto sameIdentifier = start("upload", "Upload", "second");
  auto otherIdentifier = start("share", "Share", "other");

  // The other identifier's post is answered while the first one still waits for its answer...
  ASSERT_TRUE(iterateMainUntil([&] { return otherIdentifier.isFinished() && server.heldCount() == 1; }));
  EXPECT_FALSE(held.isFinished());
  std::vector<std::string> bodies;
  for (const auto& call : server.calls()) bodies.push_back(call.body);
  // ...and the second post of its identifier has not been sent.
  EXPECT_THAT(bodies, UnorderedElementsAre("first", "other"));
  EXPECT_FALSE(sameIdentifier.isFinished());

  // Answering "first" gives its identifier an id. Only then may the waiting "second" post go out,
  // replacing that id.
  server.release();
  ASSERT_TRUE(iterateMainUntil([&] { return held.isFinished() && sameIdentifier.isFinished(); }));
  runMain([&]() -> awaitable<void> {
    co_await held.value();
    co_await sameIdentifier.value();
    co_await otherIdentifier.value();
  });
  const auto calls = server.calls();
  ASSERT_EQ(calls.size(), 3u);
  // "first" and "other" may reach the server in either order, so "first" is looked up by body.
  // "second" must always arrive last.
  const auto first = std::find_if(calls.begin(), calls.end(), [](const auto& call) { return call.body == "first"; });
  ASSERT_NE(first, calls.end());
  EXPECT_EQ(calls[2].body, "second");
  EXPECT_EQ(calls[2].replacesId, first->id);
}

TEST_F(DesktopNotificationsTest, TextThatIsNotUTF8IsStillShown) {
  // A downloaded file's name is bytes; D-Bus only carries UTF-8.
  FakeNotificationServer server(onPrivateBus());
  // Each lone 0xE9 byte is not valid UTF-8 and is expected to arrive as one U+FFFD replacement
  // character.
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
    // Each of <, >, " and & is replaced by its entity. The summary is left unescaped.
    EXPECT_EQ(calls[0]["body"], "Grace shared &lt;a href=&quot;https://evil.example&quot;&gt;notes&lt;/a&gt; &amp; more");
    EXPECT_EQ(calls[0]["summary"], "Shared with you");  // summaries are never markup
  }
  // The inner scope has already destroyed the markup server, so this plain server can own the name
  // on the same bus. It receives the body exactly as passed.
  DesktopNotifications plainClient(bus_.address());
  FakeNotificationServer plain(onPrivateBus());
  post(plainClient, "share-2", "Shared with you", body);
  const auto calls = plain.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["body"], body);
}

TEST_F(DesktopNotificationsTest, AnErrorReplyThrowsTheServersMessage) {
  // failWith makes the fake answer Notify with this D-Bus error. The client surfaces the error's
  // message text, not its name.
  FakeNotificationServer server(
      {.busAddress = bus_.address(), .failWith = std::pair{"org.freedesktop.Notifications.Error.Excess", "Too many notifications"}});
  EXPECT_EQ(postError(notifications_, "same"), "Too many notifications");
  // A refused notification has no id that a later one could replace.
  EXPECT_EQ(postError(notifications_, "same"), "Too many notifications");
  const auto calls = server.calls();
  ASSERT_EQ(calls.size(), 2u);
  // Because the first post was refused, no id was remembered for "same", and the second post is
  // sent as new.
  EXPECT_EQ(calls[1]["replaces_id"], 0);
}

TEST_F(DesktopNotificationsTest, WithoutAServerPostingThrows) {
  // With no owner of the notification name, the failure message names it. The next assertions show
  // the same client then reaches a server that appears afterwards.
  EXPECT_THAT(postError(notifications_), HasSubstr("org.freedesktop.Notifications"));
  // The connection stays usable: a server that appears later is reached.
  FakeNotificationServer server(onPrivateBus());
  EXPECT_EQ(postError(notifications_), "");
  EXPECT_EQ(server.calls().size(), 1u);
}

TEST(DesktopNotifications, WithoutABusPostingThrows) {
  // Nothing can listen at this path, so connecting fails. The test only requires a non-empty error
  // message.
  DesktopNotifications notifications("unix:path=/nonexistent/pelk-test-bus");
  EXPECT_NE(postError(notifications), "");
}

TEST(DesktopNotifications, TheSharedInstanceUsesTheSessionBus) {
  // Waits in the bus's queue while another test's server holds the name.
  FakeNotificationServer server;
  // The shared instance is asked for authorization before its first post. Default server options
  // put the fake on the session bus that the shared instance uses.
  DesktopNotifications::shared()->requestAuthorization();
  post(*DesktopNotifications::shared(), "shared", "Shared with you", "A note");
  const auto calls = server.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["summary"], "Shared with you");
}
