#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/box.h>
#include <gtkmm/snapshot.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Pelk/Account/AnimatedPelkLogo.h"
#include "Pelk/Account/BackendPicker.h"
#include "Pelk/Account/GridTexture.h"
#include "Pelk/Account/LogoTapCounter.h"
#include "Pelk/Account/PelkLogoTimeline.h"
#include "Pelk/Account/WelcomeTransitions.h"
#include "Pelk/Core/AppNotificationName.h"
#include "Tests/Pelk/Account/WelcomeViewTest.h"
#include "Tests/Support/Desktop/GtkTest.h"
#include "Tests/Support/Desktop/WidgetSnapshot.h"
#include "Tests/Support/ScreenshotFile.h"
#include "Tests/Support/BuildTreePath.h"

namespace pelk::test {
namespace {

using ::testing::DoubleNear;
using ::testing::Optional;

TEST(LogoTapCounterTest, SixTapsDoNothingTheSeventhAndEveryLaterOneUnlock) {
  bool unlocked = false;
  LogoTapCounter counter(unlocked);
  for (int tap = 1; tap <= 9; ++tap) {
    const bool shows = counter.tap();
    EXPECT_EQ(shows, tap >= 7) << "tap " << tap;
    EXPECT_EQ(unlocked, tap >= 7) << "tap " << tap;
    EXPECT_EQ(counter.count(), tap);
  }
  // A new screen counts from 0 again, but the flag it is handed stays set.
  LogoTapCounter next(unlocked);
  EXPECT_FALSE(next.tap());
  EXPECT_TRUE(unlocked);
}

TEST(BackendPickerTest, ItemsAndCaptionsFollowTheStoredText) {
  ASSERT_EQ(BackendPicker::items().size(), 3u);
  EXPECT_EQ(BackendPicker::items()[0].label, "Production");
  EXPECT_EQ(BackendPicker::items()[1].label, "Staging");
  EXPECT_EQ(BackendPicker::items()[2].label, "Local (127.0.0.1)");
  struct Case {
    std::string raw;
    std::optional<std::int64_t> port;
    std::optional<std::size_t> item;
    std::string caption;
  };
  for (const Case& c : {
           Case{"production", std::nullopt, 0, "Uses https://app.pelk.dev"},
           Case{"staging", 4321, 1, "Uses https://dev.pelk.dev"},
           Case{"local", std::nullopt, 2, "Uses http://127.0.0.1:3000"},
           Case{"local", 0, 2, "Uses http://127.0.0.1:3000"},
           Case{"local", -8, 2, "Uses http://127.0.0.1:3000"},
           Case{"local", 4321, 2, "Uses http://127.0.0.1:4321"},
           // Text that names no backend selects nothing and reads as production.
           Case{"", 4321, std::nullopt, "Uses https://app.pelk.dev"},
           Case{"Local", 4321, std::nullopt, "Uses https://app.pelk.dev"},
       }) {
    EXPECT_EQ(BackendPicker::itemIndex(c.raw), c.item) << c.raw;
    EXPECT_EQ(BackendPicker::caption(c.raw, c.port), c.caption) << c.raw;
  }
}

TEST(BackendPickerTest, AChoiceThatChangesTheStoredValueIsStoredThenPostedOnce) {
  struct Case {
    std::optional<std::string> stored;
    std::string chosen;
    bool posts;
  };
  for (const Case& c : {Case{std::nullopt, "production", false}, Case{std::nullopt, "staging", true},
                        Case{"staging", "staging", false}, Case{"", "production", true},
                        Case{"local", "production", true}, Case{"bogus", "local", true}}) {
    TemporaryHome home;
    const auto settings = std::make_shared<core::SettingsStore>(home.settingsFile());
    if (c.stored) settings->set(BackendPicker::backendTargetKey, *c.stored);
    core::NotificationCenter center;
    std::vector<std::optional<std::string>> seenAtPost;
    auto observer = center.addObserver(std::string(AppNotificationName::backendConfigurationChanged), [&] {
      seenAtPost.push_back(settings->get<std::string>(BackendPicker::backendTargetKey));
    });
    BackendPicker picker(settings, center);
    EXPECT_EQ(picker.choose(c.chosen), c.posts) << c.chosen;
    EXPECT_EQ(settings->get<std::string>(BackendPicker::backendTargetKey), c.posts ? c.chosen : c.stored);
    EXPECT_EQ(seenAtPost, c.posts ? std::vector<std::optional<std::string>>{c.chosen}
                                  : std::vector<std::optional<std::string>>{});
  }
}

TEST(WelcomeTransitionsTest, EntranceAndRevealOnTheirClocks) {
  EXPECT_EQ(WelcomeTransitions::entrance(std::nullopt), (GroupPresentation{0, 12}));
  EXPECT_EQ(WelcomeTransitions::entrance(0.0), (GroupPresentation{0, 12}));
  const GroupPresentation rising = WelcomeTransitions::entrance(0.1);
  EXPECT_GT(rising.opacity, 0);
  EXPECT_LT(rising.offsetY, 12);
  EXPECT_THAT(WelcomeTransitions::entrance(3.0).offsetY, DoubleNear(0, 0.01));
  EXPECT_TRUE(WelcomeTransitions::entranceRunning(0.3));
  EXPECT_FALSE(WelcomeTransitions::entranceRunning(3.0));
  EXPECT_EQ(WelcomeTransitions::pickerReveal(0, 90), (GroupPresentation{0, -90}));
  EXPECT_THAT(WelcomeTransitions::pickerReveal(0.125, 90).opacity, DoubleNear(0.5, 1e-6));
  EXPECT_EQ(WelcomeTransitions::pickerReveal(0.25, 90), (GroupPresentation{1, 0}));
}

class WelcomeScreenTest : public WelcomeViewTest {
 protected:
  void SetUp() override {
    WelcomeViewTest::SetUp();
    observer_ = center.addObserver(std::string(AppNotificationName::backendConfigurationChanged),
                                   [this] { ++posts; });
  }
  void TearDown() override {
    observer_.reset();
    WelcomeViewTest::TearDown();
  }

  core::NotificationCenter center;
  int posts = 0;

 private:
  core::NotificationCenter::Observer observer_;
};

TEST_F(WelcomeScreenTest, SixTapsOnTheProductNameShowNothingTheSeventhRevealsThePicker) {
  WelcomeView& welcome = showWelcome(center);
  EXPECT_FALSE(welcome.pickerGroupBin().get_visible());
  // Only the footer's product name counts taps.
  EXPECT_FALSE(hasClickGesture(welcome.logo()));
  EXPECT_FALSE(hasClickGesture(welcome.titleLabel()));

  tap(welcome.productNameLabel(), 6);
  settleMainLoop();
  EXPECT_EQ(welcome.logoTapCount(), 6);
  EXPECT_FALSE(welcome.showEnvPicker());
  EXPECT_FALSE(welcome.pickerGroupBin().get_visible());
  EXPECT_FALSE(unlocked);

  tap(welcome.productNameLabel(), 1);
  settleMainLoop();
  welcome.updateAnimations();
  EXPECT_TRUE(welcome.showEnvPicker());
  EXPECT_TRUE(unlocked);
  ASSERT_TRUE(welcome.pickerGroupBin().get_visible());
  ASSERT_TRUE(iterateMainUntil([&] { return welcome.pickerGroup().get_height() > 0; }));
  welcome.updateAnimations();
  const double height = welcome.pickerGroup().get_height();
  // It fades in while it moves down from above, over a quarter of a second of the clock.
  EXPECT_EQ(welcome.pickerGroup().get_opacity(), 0);
  EXPECT_EQ(welcome.pickerGroupBin().offsetY(), -height);
  advance(0.125);
  EXPECT_THAT(welcome.pickerGroup().get_opacity(), DoubleNear(0.5, 0.01));
  advance(0.125);
  EXPECT_EQ(welcome.pickerGroup().get_opacity(), 1);
  EXPECT_EQ(welcome.pickerGroupBin().offsetY(), 0);

  // Later taps change nothing; the picker never hides again.
  tap(welcome.productNameLabel(), 3);
  EXPECT_TRUE(welcome.pickerGroupBin().get_visible());
  EXPECT_EQ(posts, 0);
}

TEST_F(WelcomeScreenTest, OnceUnlockedTheNextScreenShowsThePickerAtOnce) {
  tap(showWelcome(center).productNameLabel(), 7);
  WelcomeView& next = showWelcome(center);
  EXPECT_EQ(next.logoTapCount(), 0);
  EXPECT_TRUE(next.showEnvPicker());
  EXPECT_TRUE(next.pickerGroupBin().get_visible());
  EXPECT_EQ(next.pickerGroup().get_opacity(), 1);
  EXPECT_EQ(next.pickerGroupBin().offsetY(), 0);
}

TEST_F(WelcomeScreenTest, MainGroupFadesInAndRisesWhenTheScreenAppears) {
  WelcomeView& welcome = showWelcome(center);
  EXPECT_TRUE(welcome.appeared());
  EXPECT_EQ(welcome.mainGroup().get_opacity(), 0);
  EXPECT_EQ(welcome.mainGroupBin().offsetY(), 12);
  advance(0.1);
  EXPECT_GT(welcome.mainGroup().get_opacity(), 0);
  EXPECT_LT(welcome.mainGroupBin().offsetY(), 12);
  advance(2);
  EXPECT_EQ(welcome.mainGroup().get_opacity(), 1);
  EXPECT_THAT(welcome.mainGroupBin().offsetY(), DoubleNear(0, 0.02));
}

TEST_F(WelcomeScreenTest, ChoosingABackendStoresItAndPostsOnlyForAChange) {
  settings()->set("backendTarget", "");
  settings()->set("devServerPort", 4321);
  WelcomeView& welcome = showWelcome(center);
  tap(welcome.productNameLabel(), 7);
  // Stored text that names no backend: nothing selected, the production caption.
  EXPECT_EQ(welcome.picker().get_selected(), GTK_INVALID_LIST_POSITION);
  EXPECT_EQ(welcome.captionLabel().get_text(), "Uses https://app.pelk.dev");

  welcome.picker().set_selected(2);
  EXPECT_THAT(settings()->get<std::string>("backendTarget"), Optional(std::string("local")));
  EXPECT_EQ(posts, 1);
  EXPECT_EQ(welcome.captionLabel().get_text(), "Uses http://127.0.0.1:4321");

  welcome.picker().set_selected(0);
  EXPECT_THAT(settings()->get<std::string>("backendTarget"), Optional(std::string("production")));
  EXPECT_EQ(posts, 2);
  EXPECT_EQ(welcome.captionLabel().get_text(), "Uses https://app.pelk.dev");
  drainMain();  // the store's change signal
  EXPECT_EQ(posts, 2);
  EXPECT_EQ(welcome.picker().get_selected(), 0u);
}

TEST_F(WelcomeScreenTest, GetStartedOpensTheBrowserSignIn) {
  ::setenv("PELK_URL_LAUNCHER", pelk::test::buildTreePath(PELK_FAKE_BROWSER_PATH).c_str(), 1);
  ::setenv("PELK_CALLBACK_COMMAND", "true", 1);
  WelcomeView& welcome = showWelcome(center);
  g_signal_emit_by_name(welcome.signInButton().gobj(), "clicked");
  runMain([this]() -> core::awaitable<void> {
    std::function<bool()> browserAsked = [this] {
      return !service->requests("GET", "/api/v1/desktop-login").empty() ||
             auth->authState.get() != AuthState::signingIn;
    };
    co_await waitUntil(std::move(browserAsked));
  });
  ::unsetenv("PELK_URL_LAUNCHER");
  ::unsetenv("PELK_CALLBACK_COMMAND");
  EXPECT_EQ(auth->authState.get(), AuthState::signingIn);
  EXPECT_EQ(service->requests("GET", "/api/v1/desktop-login").size(), 1u);
  EXPECT_EQ(posts, 0);
}

// Between the mark's shimmer sweeps nothing on the screen moves, so nothing asks for frames: the
// mark's tick callback ends once a sweep has come to rest, and a sleep on the clock starts the
// next sweep 6 s after the last one began.
TEST_F(WelcomeScreenTest, BetweenShimmerSweepsTheScreenAsksForNoFrame) {
  using namespace std::chrono_literals;
  WelcomeView& welcome = showWelcome(center);
  AnimatedPelkLogo& logo = welcome.logo();
  EXPECT_TRUE(logo.ticking()) << "the blades fly in";
  // Past the entrance, the turn and the first sweep (from 2.2 s, at rest about a second later).
  advance(4);
  ASSERT_TRUE(iterateMainUntil([&] { return !logo.ticking(); }));
  EXPECT_EQ(logo.currentFrame(), PelkLogoTimeline::restingFrame());
  EXPECT_TRUE(logo.waitingForNextMotion());
  EXPECT_TRUE(framesStop(welcome)) << "the window keeps painting";
  EXPECT_FALSE(logo.ticking());

  // Until the next sweep, at 8.2 s, still nothing.
  advance(4.19);
  EXPECT_FALSE(logo.ticking());
  EXPECT_TRUE(framesStop(welcome)) << "the window keeps painting";
  advance(0.01);
  EXPECT_TRUE(logo.ticking()) << "the clock's timer starts the sweep";
  EXPECT_EQ(logo.currentFrame().shimmerOffset, PelkLogoTimeline::shimmerStart);
  int painted = 0;
  GdkFrameClock* frameClock = gtk_widget_get_frame_clock(GTK_WIDGET(welcome.gobj()));
  const gulong handler =
      g_signal_connect_swapped(frameClock, "after-paint", G_CALLBACK(+[](int* count) { ++*count; }), &painted);
  EXPECT_TRUE(iterateMainUntil([&] { return painted > 0; }));
  g_signal_handler_disconnect(frameClock, handler);
  advance(0.2);
  EXPECT_GT(logo.currentFrame().shimmerOffset, 0) << "half way across or more";

  // At rest again: the tick callback ends at the next frame.
  advance(1.8);
  ASSERT_TRUE(iterateMainUntil([&] { return !logo.ticking(); }));
  EXPECT_EQ(logo.currentFrame(), PelkLogoTimeline::restingFrame());
  EXPECT_TRUE(framesStop(welcome)) << "the window keeps painting";
  EXPECT_FALSE(logo.ticking());

  // Off screen nothing waits either; shown again, it waits for the sweep due then.
  window->set_visible(false);
  ASSERT_TRUE(iterateMainUntil([&] { return !logo.get_mapped(); }));
  EXPECT_FALSE(logo.waitingForNextMotion());
  EXPECT_FALSE(logo.ticking());
  window->present();
  ASSERT_TRUE(iterateMainUntil([&] { return logo.get_mapped(); }));
  EXPECT_FALSE(logo.ticking());
  EXPECT_TRUE(logo.waitingForNextMotion());
}

TEST_F(WelcomeScreenTest, ScreenshotsWithAndWithoutThePicker) {
  WelcomeView& welcome = showWelcome(center);
  advance(3);
  waitForFrame(welcome);
  const WidgetSnapshot plain(welcome);
  plain.save("welcome-screen");
  // The background is the welcome colour (0.98, 0.976, 0.969) in the corner.
  const auto corner = plain.pixel(2, 2);
  EXPECT_NEAR(corner.red, 250, 1);
  EXPECT_NEAR(corner.green, 249, 1);
  EXPECT_NEAR(corner.blue, 247, 1);
  tap(welcome.productNameLabel(), 7);
  advance(1);
  waitForFrame(welcome);
  WidgetSnapshot(welcome).save("welcome-screen-picker");
}

// The brand mark alone, in its 80 × 80 frame in the middle of a transparent square of 300 × 300.
class BrandMarkTest : public WelcomeViewTest {
 protected:
  AnimatedPelkLogo& showMark() {
    window = std::make_unique<Gtk::Window>();
    mark = Gtk::make_managed<AnimatedPelkLogo>(animationClock);
    mark->set_size_request(80, 80);
    mark->set_halign(Gtk::Align::CENTER);
    mark->set_valign(Gtk::Align::CENTER);
    window->set_child(*mark);
    window->present();
    EXPECT_TRUE(iterateMainUntil([this] { return mark->get_mapped() && mark->get_width() == 80; }));
    return *mark;
  }

  // The mark's drawing of the timeline's frame at `seconds`, saved as NAME.png when named.
  struct Image {
    Cairo::RefPtr<Cairo::ImageSurface> surface;
    // Straight components; the frame's origin lies at (110, 110).
    bool samePixels(const Image& other) const {
      const int stride = surface->get_stride();
      return stride == other.surface->get_stride() &&
             std::equal(surface->get_data(), surface->get_data() + stride * surface->get_height(),
                        other.surface->get_data());
    }
    std::array<int, 4> rgba(int x, int y) const {
      const unsigned char* p = surface->get_data() + y * surface->get_stride() + x * 4;
      const int alpha = p[3];
      const auto straight = [alpha](int value) { return alpha == 0 ? 0 : (value * 255 + alpha / 2) / alpha; };
      return {straight(p[2]), straight(p[1]), straight(p[0]), alpha};
    }
  };
  Image drawAt(AnimatedPelkLogo& logo, double seconds, const std::string& name = "") {
    return draw(logo, PelkLogoTimeline::frameAt(seconds), name);
  }
  Image draw(AnimatedPelkLogo& logo, const PelkLogoFrame& frame, const std::string& name = "") {
    Image image{Cairo::ImageSurface::create(Cairo::Surface::Format::ARGB32, 300, 300)};
    // The mark's render nodes, drawn by GSK's own software path.
    const auto snapshot = Gtk::Snapshot::create();
    logo.snapshotFrame(snapshot, 80, 80, frame);
    GskRenderNode* node = gtk_snapshot_to_node(snapshot->gobj());
    auto cr = Cairo::Context::create(image.surface);
    cr->translate(110, 110);
    if (node) gsk_render_node_draw(node, cr->cobj());
    if (node) gsk_render_node_unref(node);
    image.surface->flush();
    if (!name.empty()) image.surface->write_to_png(screenshotFile(name).string());
    return image;
  }

  AnimatedPelkLogo* mark = nullptr;
};

TEST_F(BrandMarkTest, EmptyAtFirstThenBladesFlyInTurnGlowAndShimmer) {
  AnimatedPelkLogo& logo = showMark();
  EXPECT_EQ(logo.currentFrame(), PelkLogoFrame{});
  const Image empty = drawAt(logo, 0);
  for (int y = 0; y < 300; y += 3) {
    for (int x = 0; x < 300; x += 3) ASSERT_EQ(empty.rgba(x, y)[3], 0) << x << "," << y;
  }
  // Design point (382, 160) lies inside the top blade: (40, 16.75) in the frame.
  const int insideTopX = 110 + 40;
  const int insideTopY = 110 + 17;
  const Image flying = drawAt(logo, 0.45, "brand-mark-flying-in");
  EXPECT_GT(flying.rgba(insideTopX, insideTopY)[3], 0);
  drawAt(logo, 1.5, "brand-mark-turning");
  // Mid-sweep the band brightens the blade it passes (screen blend): the top blade's middle.
  const Image shimmering = drawAt(logo, 2.3, "brand-mark-shimmer");
  const Image settled = drawAt(logo, 5, "brand-mark-settled");
  const auto top = settled.rgba(insideTopX, insideTopY);
  EXPECT_NEAR(top[0], 90, 2);
  EXPECT_NEAR(top[1], 120, 2);
  EXPECT_NEAR(top[2], 255, 2);
  EXPECT_EQ(top[3], 255);
  EXPECT_GT(shimmering.rgba(insideTopX, insideTopY)[0], top[0] + 40);
  // The glow shows beside the mark once it has risen, never before 1.3 s.
  EXPECT_EQ(drawAt(logo, 1.29).rgba(110 - 6, 150)[3], 0);
  EXPECT_GT(settled.rgba(110 - 6, 150)[3], 0);
}

TEST_F(BrandMarkTest, ShownAgainTheTimelineCarriesOnInsteadOfStartingOver) {
  AnimatedPelkLogo& logo = showMark();
  advance(3);
  window->set_visible(false);
  EXPECT_TRUE(iterateMainUntil([&] { return !logo.get_mapped(); }));
  advance(10);
  window->present();
  EXPECT_TRUE(iterateMainUntil([&] { return logo.get_mapped(); }));
  EXPECT_EQ(logo.currentFrame(), PelkLogoTimeline::frameAt(13));
}

// A sweep's band crosses the mark within its first tenths of a second; its spring then still
// rings for most of a second, but beyond the mark's right edge, where nothing of the band is
// drawn. From the moment the band has left the mark for good the drawing is the resting one, so
// the mark asks for no more frames from then on, and never stops while the drawing still changes.
TEST_F(BrandMarkTest, ASweepAsksForFramesOnlyWhileItsBandCrossesTheMark) {
  AnimatedPelkLogo& logo = showMark();
  const Image rest = draw(logo, PelkLogoTimeline::restingFrame());
  const ShapeRect frame{0, 0, 80, 80};
  const double hiddenFrom = AnimatedPelkLogo::shimmerHiddenFrom(frame);
  for (const double sweep : {2.2, 8.2}) {
    double lastChange = -1;
    double stopped = -1;
    for (double t = sweep; t < sweep + 1.5; t += 1.0 / 120) {
      // The values as they move, the band rung out to half a device pixel of its end.
      if (!draw(logo, PelkLogoTimeline::frameAt(t)).samePixels(rest)) lastChange = t;
      if (stopped < 0 && PelkLogoTimeline::restsFrom(t, 1, hiddenFrom) <= t) stopped = t;
    }
    ASSERT_GT(lastChange, sweep) << "the band crosses the mark";
    EXPECT_GT(stopped, lastChange) << sweep;
    EXPECT_LT(stopped, lastChange + 2.0 / 120) << sweep;
    EXPECT_EQ(PelkLogoTimeline::frameAt(stopped, 1, hiddenFrom), PelkLogoTimeline::restingFrame()) << sweep;
  }

  // The view on the test clock: at 8.2 s its timer starts the sweep; 0.1 s on the band crosses
  // the mark and the window paints frame after frame (a tick callback's frames, not just the one
  // redraw the timer asks for); 0.2 s on it has left, the next frame is the last, and the window
  // paints no more.
  advance(8.2);
  EXPECT_TRUE(logo.ticking()) << "the clock's timer starts the sweep";
  advance(0.1);
  EXPECT_FALSE(draw(logo, logo.currentFrame()).samePixels(rest));
  ASSERT_TRUE(logo.ticking());
  int painted = 0;
  GdkFrameClock* frameClock = gtk_widget_get_frame_clock(GTK_WIDGET(logo.gobj()));
  const gulong handler =
      g_signal_connect_swapped(frameClock, "after-paint", G_CALLBACK(+[](int* count) { ++*count; }), &painted);
  EXPECT_TRUE(iterateMainUntil([&] { return painted >= 3; })) << "no frames while the band crosses the mark";
  g_signal_handler_disconnect(frameClock, handler);
  advance(0.1);
  ASSERT_TRUE(iterateMainUntil([&] { return !logo.ticking(); }, std::chrono::seconds(20)))
      << "still asks for frames with the band past the mark";
  EXPECT_EQ(logo.currentFrame(), PelkLogoTimeline::restingFrame());
  EXPECT_TRUE(framesStop(logo)) << "the window keeps painting with the band past the mark";
  EXPECT_FALSE(logo.ticking());
  EXPECT_TRUE(logo.waitingForNextMotion());
}

class GridTextureScreenTest : public GtkTest {
 protected:
  void TearDown() override {
    if (window) window->destroy();
    window.reset();
    drainMain();
    GtkTest::TearDown();
  }
  std::unique_ptr<Gtk::Window> window;
};

TEST_F(GridTextureScreenTest, LinesShowAroundTheUpperMiddleAndFadeOutBeforeTheEdges) {
  window = std::make_unique<Gtk::Window>();
  auto* grid = Gtk::make_managed<GridTexture>();
  grid->set_size_request(480, 400);
  window->set_child(*grid);
  window->present();
  ASSERT_TRUE(iterateMainUntil([&] { return grid->get_mapped() && grid->get_width() >= 480; }));
  const WidgetSnapshot shot(*grid);
  shot.save("grid-texture");
  // The line at x = 240 straddles pixels 239 and 240; 40 % down is the mask's centre.
  const int centreY = static_cast<int>(shot.height() * 0.4);
  EXPECT_GT(shot.pixel(240, centreY).alpha, 0);
  EXPECT_EQ(shot.pixel(240, centreY).red, 0);
  EXPECT_EQ(shot.pixel(260, centreY + 10).alpha, 0) << "between lines";
  // The line at x = 0 lies where the mask has faded to nothing.
  EXPECT_EQ(shot.pixel(0, centreY).alpha, 0);
  EXPECT_EQ(shot.pixel(240, 0).alpha, 0);
}

}  // namespace
}  // namespace pelk::test
