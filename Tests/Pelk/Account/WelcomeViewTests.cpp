#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtkmm/box.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Pelk/Account/AnimatedPelkLogo.h"
#include "Pelk/Account/BackendPicker.h"
#include "Pelk/Account/LogoTapCounter.h"
#include "Pelk/Account/PelkLogoTimeline.h"
#include "Pelk/Account/WelcomeTransitions.h"
#include "Pelk/Core/AppNotificationName.h"
#include "Tests/Pelk/Account/WelcomeViewTest.h"
#include "Tests/Pelk/Account/WidgetSnapshot.h"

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
  settle();
  EXPECT_EQ(welcome.logoTapCount(), 6);
  EXPECT_FALSE(welcome.showEnvPicker());
  EXPECT_FALSE(welcome.pickerGroupBin().get_visible());
  EXPECT_FALSE(unlocked);

  tap(welcome.productNameLabel(), 1);
  settle();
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
  ::setenv("PELK_URL_LAUNCHER", PELK_FAKE_BROWSER_PATH, 1);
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

TEST_F(WelcomeScreenTest, ScreenshotsWithAndWithoutThePicker) {
  WelcomeView& welcome = showWelcome(center);
  advance(3);
  settle();
  const WidgetSnapshot plain(welcome);
  plain.save("welcome-screen");
  // The background is the welcome colour (0.98, 0.976, 0.969) in the corner.
  const auto corner = plain.pixel(2, 2);
  EXPECT_NEAR(corner.red, 250, 1);
  EXPECT_NEAR(corner.green, 249, 1);
  EXPECT_NEAR(corner.blue, 247, 1);
  tap(welcome.productNameLabel(), 7);
  advance(1);
  settle();
  WidgetSnapshot(welcome).save("welcome-screen-picker");
}

// The brand mark alone, on a transparent square of 300 × 300 with the mark's frame in the middle.
class BrandMarkTest : public WelcomeViewTest {
 protected:
  AnimatedPelkLogo& showMark() {
    window = std::make_unique<Gtk::Window>();
    auto* square = Gtk::make_managed<Gtk::Box>();
    square->set_size_request(300, 300);
    mark = Gtk::make_managed<AnimatedPelkLogo>(animationClock);
    mark->set_size_request(80, 80);
    mark->set_halign(Gtk::Align::CENTER);
    mark->set_valign(Gtk::Align::CENTER);
    mark->set_expand(true);
    square->append(*mark);
    window->set_child(*square);
    window->present();
    EXPECT_TRUE(iterateMainUntil([this] { return mark->get_mapped() && mark->get_width() == 80; }));
    this->square = square;
    return *mark;
  }
  WidgetSnapshot snapshotAt(double seconds, const std::string& name = "") {
    advance(seconds);
    mark->queue_draw();
    settle();
    WidgetSnapshot snapshot(*square);
    if (!name.empty()) snapshot.save(name);
    return snapshot;
  }

  AnimatedPelkLogo* mark = nullptr;
  Gtk::Box* square = nullptr;
};

TEST_F(BrandMarkTest, EmptyAtFirstThenBladesInTheirColoursMidAnimationShotsSaved) {
  AnimatedPelkLogo& logo = showMark();
  const WidgetSnapshot empty = snapshotAt(0);
  for (int y = 0; y < empty.height(); y += 5) {
    for (int x = 0; x < empty.width(); x += 5) ASSERT_EQ(empty.pixel(x, y).alpha, 0) << x << "," << y;
  }
  snapshotAt(0.45, "brand-mark-flying-in");
  snapshotAt(1.5 - 0.45, "brand-mark-turning");
  snapshotAt(2.27 - 1.5, "brand-mark-shimmer");
  EXPECT_EQ(logo.currentFrame(), PelkLogoTimeline::frameAt(2.27));
  // Settled, between sweeps: the top blade's own colour inside it (design point (382, 160)).
  const WidgetSnapshot settled = snapshotAt(5 - 2.27, "brand-mark-settled");
  double left = 0;
  double top = 0;
  ASSERT_TRUE(logo.translate_coordinates(*square, 0, 0, left, top));
  const auto inside = settled.pixel(static_cast<int>(left) + 40, static_cast<int>(top) + 17);
  EXPECT_NEAR(inside.red, 90, 3);
  EXPECT_NEAR(inside.green, 120, 3);
  EXPECT_NEAR(inside.blue, 255, 3);
  EXPECT_EQ(inside.alpha, 255);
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

}  // namespace
}  // namespace pelk::test
