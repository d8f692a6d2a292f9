// The tray item against the fake watcher on the headless wrapper's session bus, read back the way
// a panel reads it: from a connection of its own.
#include "Platform/Desktop/StatusNotifierItem.h"

#include <gio/gio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "Tests/Fakes/FakeStatusNotifierWatcher.h"
#include "Tests/Support/Desktop/IconPixmaps.h"
#include "Tests/Support/MainLoopWait.h"
#include "Tests/Support/SessionBusConnection.h"

namespace {

using pelk::desktop::StatusNotifierItem;
using pelk::fakes::FakeStatusNotifierWatcher;
using pelk::test::iterateMainUntil;
using pelk::test::newSessionBusConnection;
using ::testing::ElementsAre;
using ::testing::MatchesRegex;

struct VariantDeleter {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantDeleter>;

class StatusNotifierItemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(bus_, nullptr) << "no session bus (run inside scripts/headless)";
    // The panel's side: a connection of its own, as a host in another process would have.
    host_ = newSessionBusConnection();
    ASSERT_NE(host_, nullptr);
    char pattern[] = "/tmp/pelk-sni-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
  }

  void TearDown() override {
    if (host_) g_object_unref(host_);
    if (bus_) g_object_unref(bus_);
    std::filesystem::remove_all(folder_);
  }

  // Calls the item from the host's connection without blocking the main context, which the item
  // needs to answer.
  VariantPtr callItem(const StatusNotifierItem& item, const char* interface, const char* method, GVariant* parameters,
                      std::string* error = nullptr) {
    struct Outcome {
      bool done = false;
      GVariant* reply = nullptr;
      std::string error;
    } outcome;
    g_dbus_connection_call(
        host_, item.busName().c_str(), StatusNotifierItem::objectPath, interface, method, parameters, nullptr,
        G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* out = static_cast<Outcome*>(data);
          GError* failure = nullptr;
          out->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &failure);
          if (failure) {
            out->error = failure->message;
            g_error_free(failure);
          }
          out->done = true;
        },
        &outcome);
    iterateMainUntil([&] { return outcome.done; });
    if (error) *error = outcome.error;
    return VariantPtr(outcome.reply);
  }

  std::optional<std::string> stringProperty(const StatusNotifierItem& item, const char* name) {
    VariantPtr reply = callItem(item, "org.freedesktop.DBus.Properties", "Get",
                                g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
    if (!reply) return std::nullopt;
    GVariant* boxed = nullptr;
    g_variant_get(reply.get(), "(v)", &boxed);
    std::string value = g_variant_get_string(boxed, nullptr);
    g_variant_unref(boxed);
    return value;
  }

  // Waits until `name` has an owner (or has none), as the host's connection sees it.
  bool waitForOwner(const std::string& name, bool wanted) {
    std::optional<bool> owned;
    const guint watch = g_bus_watch_name_on_connection(
        host_, name.c_str(), G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, gpointer data) {
          *static_cast<std::optional<bool>*>(data) = true;
        },
        [](GDBusConnection*, const gchar*, gpointer data) { *static_cast<std::optional<bool>*>(data) = false; },
        &owned, nullptr);
    const bool reached = iterateMainUntil([&] { return owned == wanted; });
    g_bus_unwatch_name(watch);
    return reached;
  }

  std::string uniqueName() const { return g_dbus_connection_get_unique_name(bus_); }

  std::filesystem::path folder_;
  GDBusConnection* bus_ = nullptr;
  GDBusConnection* host_ = nullptr;
};

TEST_F(StatusNotifierItemTest, RegistersWhenTheWatcherAppearsAndAgainEachTimeItReturns) {
  FakeStatusNotifierWatcher watcher(folder_ / "registrations");
  int registrations = 0;

  // No panel yet: the item waits.
  StatusNotifierItem item(bus_, "com.pelk.test", "Pelk Test");
  item.registeredSignal().connect([&] { ++registrations; });
  EXPECT_THAT(item.busName(), MatchesRegex("org\\.kde\\.StatusNotifierItem-" + std::to_string(getpid()) + "-[0-9]+"));
  EXPECT_FALSE(item.isRegistered());

  ASSERT_TRUE(watcher.start());
  ASSERT_TRUE(iterateMainUntil([&] { return item.isRegistered(); })) << "no registration with the watcher";
  const std::string expected = item.busName() + " " + uniqueName();
  EXPECT_THAT(watcher.registrations(), ElementsAre(expected));

  // The panel restarts: the registration is gone with it and made again once it is back.
  ASSERT_TRUE(watcher.stop());
  ASSERT_TRUE(iterateMainUntil([&] { return !item.isRegistered(); }));
  ASSERT_TRUE(watcher.start());
  ASSERT_TRUE(iterateMainUntil([&] { return registrations == 2; })) << "no registration after the restart";
  EXPECT_THAT(watcher.registrations(), ElementsAre(expected, expected));
  EXPECT_TRUE(item.isRegistered());
}

TEST_F(StatusNotifierItemTest, AnswersAHostsReadsSignalsChangesAndPassesActivationOn) {
  StatusNotifierItem item(bus_, "com.pelk.test", "Pelk Test");
  // The name is taken asynchronously; a host only ever calls a registered (so named) item.
  ASSERT_TRUE(waitForOwner(item.busName(), true));

  item.setIconName("com.pelk.desktop");
  item.setToolTip({"Pelk", "Unread shares"});
  EXPECT_EQ(stringProperty(item, "Id"), "com.pelk.test");
  EXPECT_EQ(stringProperty(item, "Title"), "Pelk Test");
  EXPECT_EQ(stringProperty(item, "Category"), "ApplicationStatus");
  EXPECT_EQ(stringProperty(item, "IconName"), "com.pelk.desktop");
  EXPECT_EQ(stringProperty(item, "Status"), "Active");

  VariantPtr toolTip = callItem(item, "org.freedesktop.DBus.Properties", "Get",
                                g_variant_new("(ss)", "org.kde.StatusNotifierItem", "ToolTip"));
  ASSERT_TRUE(toolTip);
  GVariant* boxed = nullptr;
  g_variant_get(toolTip.get(), "(v)", &boxed);
  ASSERT_TRUE(g_variant_is_of_type(boxed, G_VARIANT_TYPE("(sa(iiay)ss)")));
  const gchar* title = nullptr;
  const gchar* description = nullptr;
  g_variant_get(boxed, "(&s@a(iiay)&s&s)", nullptr, nullptr, &title, &description);
  EXPECT_STREQ(title, "Pelk");
  EXPECT_STREQ(description, "Unread shares");
  g_variant_unref(boxed);

  // A change is announced with the protocol's signal, once, and not for an unchanged value.
  std::vector<std::string> statuses;
  const guint subscription = g_dbus_connection_signal_subscribe(
      host_, item.busName().c_str(), "org.kde.StatusNotifierItem", "NewStatus", StatusNotifierItem::objectPath,
      nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
         gpointer data) {
        const gchar* status = nullptr;
        g_variant_get(parameters, "(&s)", &status);
        static_cast<std::vector<std::string>*>(data)->push_back(status);
      },
      &statuses, nullptr);
  // The subscription is in place once a call on the same connection has come back.
  callItem(item, "org.freedesktop.DBus.Peer", "Ping", nullptr);
  item.setStatus("NeedsAttention");
  item.setStatus("NeedsAttention");
  item.setStatus("Active");
  ASSERT_TRUE(iterateMainUntil([&] { return statuses.size() == 2; }));
  EXPECT_THAT(statuses, ElementsAre("NeedsAttention", "Active"));
  g_dbus_connection_signal_unsubscribe(host_, subscription);

  using Activation = std::tuple<int, int, std::string>;
  std::vector<Activation> activations;
  std::vector<Activation> secondary;
  item.activated().connect([&](int x, int y, const std::string& token) { activations.emplace_back(x, y, token); });
  item.secondaryActivated().connect(
      [&](int x, int y, const std::string& token) { secondary.emplace_back(x, y, token); });
  std::string error;
  const auto call = [&](const char* method, GVariant* parameters) {
    EXPECT_TRUE(callItem(item, "org.kde.StatusNotifierItem", method, parameters, &error)) << method << ": " << error;
  };
  call("Activate", g_variant_new("(ii)", 120, 24));
  call("SecondaryActivate", g_variant_new("(ii)", 5, 6));
  // No menu: a host asking for one gets an answer, not a time-out, and nothing else happens.
  call("ContextMenu", g_variant_new("(ii)", 1, 2));
  // A Wayland host's token goes with the one request that follows it, and only with that one.
  call("ProvideXdgActivationToken", g_variant_new("(s)", "token-1"));
  call("Activate", g_variant_new("(ii)", 0, 0));
  call("Activate", g_variant_new("(ii)", 0, 0));
  call("ProvideXdgActivationToken", g_variant_new("(s)", "token-2"));
  call("SecondaryActivate", g_variant_new("(ii)", 0, 0));
  call("ProvideXdgActivationToken", g_variant_new("(s)", "token-3"));
  call("ContextMenu", g_variant_new("(ii)", 0, 0));
  call("Activate", g_variant_new("(ii)", 7, 8));
  EXPECT_THAT(activations,
              ElementsAre(Activation{120, 24, ""}, Activation{0, 0, "token-1"}, Activation{0, 0, ""},
                          Activation{7, 8, ""}));
  EXPECT_THAT(secondary, ElementsAre(Activation{5, 6, ""}, Activation{0, 0, "token-2"}));
}

TEST_F(StatusNotifierItemTest, GivesTheHostItsImagesInNetworkOrderWithStraightAlphaAndAnnouncesEachChangeOnce) {
  // Two pixels as cairo holds them (native-endian words, colour premultiplied): opaque red, and
  // green at half opacity, which the host must receive as full green with alpha 0x80.
  const std::uint32_t words[2] = {0xffff0000u, 0x80008000u};
  unsigned char raw[sizeof words];
  std::memcpy(raw, words, sizeof words);
  using Pixmap = StatusNotifierItem::Pixmap;
  const Pixmap small = Pixmap::fromPremultipliedARGB32(2, 1, 8, raw);
  EXPECT_EQ(small.argb, (std::vector<std::uint8_t>{0xff, 0xff, 0x00, 0x00, 0x80, 0x00, 0xff, 0x00}));
  // A row stride wider than the pixels (padding) is skipped, and nonsense gives an empty image.
  const unsigned char padded[16] = {0, 0, 0xff, 0xff, 9, 9, 9, 9, 0xff, 0, 0, 0xff, 9, 9, 9, 9};
  EXPECT_EQ(Pixmap::fromPremultipliedARGB32(1, 2, 8, padded).argb,
            (std::vector<std::uint8_t>{0xff, 0xff, 0x00, 0x00, 0xff, 0x00, 0x00, 0xff}));
  EXPECT_TRUE(Pixmap::fromPremultipliedARGB32(2, 1, 4, raw).argb.empty());
  EXPECT_TRUE(Pixmap::fromPremultipliedARGB32(2, 1, 8, nullptr).argb.empty());

  StatusNotifierItem item(bus_, "com.pelk.test", "Pelk Test");
  ASSERT_TRUE(waitForOwner(item.busName(), true));
  int newIcons = 0;
  const guint subscription = g_dbus_connection_signal_subscribe(
      host_, item.busName().c_str(), "org.kde.StatusNotifierItem", "NewIcon", StatusNotifierItem::objectPath, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer data) {
        ++*static_cast<int*>(data);
      },
      &newIcons, nullptr);
  callItem(item, "org.freedesktop.DBus.Peer", "Ping", nullptr);

  Pixmap large{.width = 2, .height = 2, .argb = std::vector<std::uint8_t>(16, 0x7f)};
  item.setIcon("", {small, large});
  item.setIcon("", {small, large});
  ASSERT_TRUE(iterateMainUntil([&] { return newIcons == 1; }));
  EXPECT_EQ(stringProperty(item, "IconName"), "");

  VariantPtr reply = callItem(item, "org.freedesktop.DBus.Properties", "Get",
                              g_variant_new("(ss)", "org.kde.StatusNotifierItem", "IconPixmap"));
  ASSERT_TRUE(reply);
  GVariant* pixmaps = nullptr;
  g_variant_get(reply.get(), "(v)", &pixmaps);
  ASSERT_TRUE(g_variant_is_of_type(pixmaps, G_VARIANT_TYPE("a(iiay)")));
  const std::vector<Pixmap> read = pelk::test::iconPixmaps(pixmaps);
  g_variant_unref(pixmaps);
  EXPECT_EQ(read, (std::vector<Pixmap>{small, large}));
  // Signals come before a later reply on the same connection: the repeated set announced nothing.
  EXPECT_EQ(newIcons, 1);

  // Back to a themed name with no images: one more announcement, and the images are gone.
  item.setIcon("com.pelk.desktop", {});
  ASSERT_TRUE(iterateMainUntil([&] { return newIcons == 2; }));
  EXPECT_EQ(stringProperty(item, "IconName"), "com.pelk.desktop");
  g_dbus_connection_signal_unsubscribe(host_, subscription);
}

TEST_F(StatusNotifierItemTest, ItemsOfOneProcessTakeDistinctNamesAndReleaseThemWhenGone) {
  auto first = std::make_unique<StatusNotifierItem>(bus_, "one", "One");
  const std::string firstName = first->busName();
  {
    // The object path is one per connection, so a second item needs a connection of its own.
    StatusNotifierItem second(host_, "two", "Two");
    EXPECT_NE(second.busName(), firstName);
  }
  EXPECT_TRUE(waitForOwner(firstName, true)) << "the item never took its name";
  first.reset();
  EXPECT_TRUE(waitForOwner(firstName, false)) << "the name outlived the item";
}

}  // namespace
