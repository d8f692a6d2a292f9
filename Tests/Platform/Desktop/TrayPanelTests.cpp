// The tray panel as a tray host opens it: the item on the session bus, registered with the fake
// watcher, activated from a connection of the host's own, on the display the test runs on. The
// Wayland case runs in its own ctest entry, on a headless compositor with a seat and a keyboard
// (Tests/Support/Desktop/with-sway); in the X11 run it skips, and the other way round.
#include "Platform/Desktop/TrayPanel.h"

#include <gdk/gdk.h>
#include <gio/gio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtkmm/box.h>
#include <gtkmm/window.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Desktop/StatusNotifierItem.h"
#include "Tests/Fakes/FakeStatusNotifierWatcher.h"
#include "Tests/Support/Desktop/GtkTest.h"
#include "Tests/Support/MainLoopWait.h"
#include "Tests/Support/SessionBusConnection.h"
#include "Tests/Support/TemporaryHome.h"

namespace pelk {
namespace {

using desktop::StatusNotifierItem;
using desktop::TrayPanel;
using ::testing::ElementsAre;

// By the display's type name: X11's headers, which name the type, do not mix with GoogleTest's.
bool displayIs(const char* typeName) {
  GdkDisplay* display = gdk_display_get_default();
  return display && std::string(G_OBJECT_TYPE_NAME(display)) == typeName;
}

bool onWayland() { return displayIs("GdkWaylandDisplay"); }
bool onX11() { return displayIs("GdkX11Display"); }

// The panel's content as the menu bar's view sizes it: fixed width, a screenful high.
constexpr int contentWidth = 320;
constexpr int contentHeight = 240;

class TrayPanelTest : public test::GtkTest {
 protected:
  void SetUp() override {
    GtkTest::SetUp();
    content_.set_size_request(contentWidth, contentHeight);
    panel_.set_title("Pelk");
    panel_.set_child(content_);
  }

  void TearDown() override {
    panel_.hide();
    GtkTest::TearDown();
  }

  test::TemporaryHome home_;
  Gtk::Box content_;
  TrayPanel panel_;
};

TEST_F(TrayPanelTest, OnX11ItIsAnUndecoratedPanelThatPlacesItself) {
  if (!onX11()) GTEST_SKIP() << "not on X11";
  EXPECT_TRUE(panel_.placesItself());
  EXPECT_FALSE(panel_.get_decorated());
}

// KDE's hosts on Wayland give the item a token, then activate it: the panel comes up as a window
// the compositor places, with its title bar and its X11 size inside, takes the focus, and closes
// when another window takes the focus from it; the next activation opens it again.
TEST_F(TrayPanelTest, OnWaylandTheHostsActivationShowsAFocusedTitledWindowThatClosesWhenItLosesTheFocus) {
  if (!onWayland()) GTEST_SKIP() << "not on Wayland (runs in the with-sway entry)";
  EXPECT_FALSE(panel_.placesItself());
  EXPECT_TRUE(panel_.get_decorated());

  fakes::FakeStatusNotifierWatcher watcher(home_.root() / "tray-registrations");
  ASSERT_TRUE(watcher.start());
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(bus, nullptr);
  StatusNotifierItem item(bus, "com.pelk.test", "Pelk");
  g_object_unref(bus);
  std::vector<std::string> tokens;
  // As the application wires them: the host's activation toggles the panel with its token.
  item.activated().connect([&](int x, int y, const std::string& token) {
    tokens.push_back(token);
    panel_.toggle(TrayPanel::Point{x, y}, token);
  });
  ASSERT_TRUE(test::iterateMainUntil([&] { return item.isRegistered(); })) << "the item never registered";

  GDBusConnection* host = test::newSessionBusConnection();
  ASSERT_NE(host, nullptr);
  const auto call = [&](const char* method, GVariant* parameters) {
    GVariant* reply = test::callIteratingMain(host, item.busName().c_str(), StatusNotifierItem::objectPath,
                                              "org.kde.StatusNotifierItem", method, parameters);
    EXPECT_NE(reply, nullptr) << method;
    if (reply) g_variant_unref(reply);
  };
  call("ProvideXdgActivationToken", g_variant_new("(s)", "host-token"));
  call("Activate", g_variant_new("(ii)", 0, 0));
  ASSERT_TRUE(test::iterateMainUntil([&] { return panel_.get_visible() && panel_.is_active(); }))
      << "the panel did not get the focus";
  EXPECT_THAT(tokens, ElementsAre("host-token"));
  EXPECT_EQ(std::string(panel_.get_title()), "Pelk");
  EXPECT_EQ(content_.get_width(), contentWidth);
  EXPECT_EQ(content_.get_height(), contentHeight);

  // Another window takes the focus: the panel closes, as on X11.
  Gtk::Window other;
  other.set_title("Elsewhere");
  other.present();
  EXPECT_TRUE(test::iterateMainUntil([&] { return !panel_.get_visible(); }))
      << "the panel stayed open after losing the focus";

  call("Activate", g_variant_new("(ii)", 0, 0));
  EXPECT_TRUE(test::iterateMainUntil([&] { return panel_.get_visible() && panel_.is_active(); }))
      << "the panel did not come back";
  other.hide();
  g_object_unref(host);
  EXPECT_TRUE(watcher.stop());
}

}  // namespace
}  // namespace pelk
