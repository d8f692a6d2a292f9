// The settings window's tab view and its About pane on the headless wrapper's display.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>

#include <memory>
#include <string>
#include <vector>

#include "Pelk/App/AboutSettingsView.h"
#include "Pelk/App/GeneralSettingsView.h"
#include "Pelk/App/SettingsView.h"
#include "Pelk/Core/AppConfiguration.h"
#include "Tests/Pelk/App/SettingsTestServices.h"
#include "Tests/Support/Desktop/GtkTest.h"
#include "Tests/Support/Desktop/LabelTexts.h"
#include "Tests/Support/Desktop/WidgetSnapshot.h"
#include "Tests/Support/MainLoopWait.h"
#include "Tests/Support/RunMain.h"

namespace pelk {
namespace {

using ::testing::ElementsAre;

class SettingsWindowTest : public test::GtkTest {
 protected:
  // The view is taken out of the window before hiding it, and the main loop is drained before the
  // base teardown, so work the view still has queued runs while the fixture's services are alive.
  void TearDown() override {
    window_.unset_child();
    window_.hide();
    test::drainMain();
    test::GtkTest::TearDown();
  }

  // make_managed hands the view to the window that holds it. Settling after present lets the
  // notebook show its first page before the caller inspects it.
  SettingsView& show(SettingsView::Collaborators collaborators) {
    auto* view = Gtk::make_managed<SettingsView>(std::move(collaborators));
    window_.set_child(*view);
    window_.present();
    test::settleMainLoop();
    return *view;
  }

  // Each factory counts its calls in the fixture, so a test can tell how often a pane was built.
  // openURL records every URL and reports success. The lambdas capture this, so they must not
  // outlive the fixture.
  SettingsView::Collaborators collaborators() {
    return {.settings = services_.settings(),
            .apiClient = services_.apiClient,
            .makeAudioVideoPane = [this] {
              ++audioVideoMade_;
              return Gtk::make_managed<Gtk::Label>("audio and video");
            },
            .makeSyncPane = [this] {
              ++syncMade_;
              return Gtk::make_managed<Gtk::Label>("sync");
            },
            .openURL = [this](const std::string& url) {
              opened_.push_back(url);
              return true;
            }};
  }

  test::SettingsTestServices services_;
  Gtk::Window window_;
  int audioVideoMade_ = 0;
  int syncMade_ = 0;
  std::vector<std::string> opened_;
};

TEST_F(SettingsWindowTest, EachPaneIsMadeAtItsFirstShowingAndOnlyOnce) {
  SettingsView& view = show(collaborators());
  int width = 0;
  int height = 0;
  view.get_size_request(width, height);
  EXPECT_EQ(width, SettingsView::width);
  EXPECT_EQ(height, SettingsView::height);
  // Right after showing, only the General pane exists. About is still null and neither factory has
  // run, so panes are built only when their page is first shown.
  ASSERT_NE(dynamic_cast<GeneralSettingsView*>(view.pane(SettingsView::general)), nullptr);
  EXPECT_EQ(view.pane(SettingsView::about), nullptr);
  EXPECT_EQ(audioVideoMade_ + syncMade_, 0);
  // The fake service counts account GETs. One request proves that showing General started its
  // load.
  ASSERT_TRUE(test::iterateMainUntil([&] { return services_.service.requests("GET", "/api/v1/account").size() == 1; }))
      << "the first pane is shown, so it loads";

  auto* general = view.pane(SettingsView::general);
  // Two rounds visit pages 1, 2, 3 and then 0. Each round returns to General once, so account GETs
  // reach 3: one from the first showing plus one per round.
  for (int round = 0; round < 2; ++round) {
    for (int page : {1, 2, 3, 0}) {
      view.set_current_page(page);
      test::settleMainLoop();
    }
  }
  // Each factory was called exactly once, even though its page was shown twice.
  EXPECT_EQ(audioVideoMade_, 1);
  EXPECT_EQ(syncMade_, 1);
  // The pointer is compared, not just the type, so a rebuilt General pane would be caught here.
  EXPECT_EQ(view.pane(SettingsView::general), general) << "the General pane was made again";
  EXPECT_NE(dynamic_cast<AboutSettingsView*>(view.pane(SettingsView::about)), nullptr);
  // Its view model is its own, and the pane loaded at each of its three showings.
  EXPECT_TRUE(test::iterateMainUntil([&] { return services_.service.requests("GET", "/api/v1/account").size() == 3; }));

  // Another window's view has panes and view models of its own.
  Gtk::Window otherWindow;
  // The second view gets a fresh Collaborators, but the counters are shared with the first window,
  // so they are not checked after this point.
  auto* other = Gtk::make_managed<SettingsView>(collaborators());
  otherWindow.set_child(*other);
  otherWindow.present();
  test::settleMainLoop();
  auto* otherGeneral = dynamic_cast<GeneralSettingsView*>(other->pane(SettingsView::general));
  ASSERT_NE(otherGeneral, nullptr);
  // The two General panes hold different view model objects, so settings windows do not share view
  // state.
  EXPECT_NE(otherGeneral->viewModel(), dynamic_cast<GeneralSettingsView*>(general)->viewModel());
  otherWindow.unset_child();
  otherWindow.hide();
}

TEST_F(SettingsWindowTest, EachTabShowsItsTitleAndTheThemesIconForIt) {
  SettingsView& view = show(collaborators());
  // The loop walks every page. The tab label's first child must be a themed icon named as in the
  // panes table for that page, and its only text is that entry's label.
  for (int page = 0; page < view.get_n_pages(); ++page) {
    Gtk::Widget* tab = view.get_tab_label(*view.get_nth_page(page));
    ASSERT_NE(tab, nullptr);
    auto* icon = dynamic_cast<Gtk::Image*>(tab->get_first_child());
    ASSERT_NE(icon, nullptr) << page;
    EXPECT_EQ(icon->get_storage_type(), Gtk::Image::Type::ICON_NAME) << page;
    EXPECT_EQ(icon->get_icon_name().raw(), std::string(SettingsView::panes[page].iconName));
    EXPECT_THAT(test::labelTexts(*tab), ElementsAre(std::string(SettingsView::panes[page].label)));
  }
}

// With the two factories set to null, showing pages 1 and 2 must leave both panes null and not
// crash.
TEST_F(SettingsWindowTest, PanesWithoutAFactoryStayEmpty) {
  SettingsView::Collaborators without = collaborators();
  without.makeAudioVideoPane = nullptr;
  without.makeSyncPane = nullptr;
  SettingsView& view = show(std::move(without));
  for (int page : {1, 2}) {
    view.set_current_page(page);
    test::settleMainLoop();
  }
  EXPECT_EQ(view.pane(SettingsView::audioVideo), nullptr);
  EXPECT_EQ(view.pane(SettingsView::sync), nullptr);
}

TEST_F(SettingsWindowTest, AboutPaneShowsTheProductItsVersionAndOpensTheProductionWebApplication) {
  // The backend chosen does not change the link.
  services_.settings()->set("backendTarget", "staging");
  SettingsView& view = show(collaborators());
  view.set_current_page(SettingsView::about);
  test::settleMainLoop();
  auto* about = dynamic_cast<AboutSettingsView*>(view.pane(SettingsView::about));
  ASSERT_NE(about, nullptr);

  const std::vector<std::string> texts = test::labelTexts(*about);
  // The expected line is built from the same AppConfiguration calls the view uses, so the test
  // does not depend on a fixed version.
  const std::string version =
      "Version " + AppConfiguration::appVersion() + " (" + AppConfiguration::buildNumber() + ")";
  EXPECT_THAT(texts, ElementsAre("Pelk", AboutSettingsView::tagline, version, "app.pelk.dev"));
  EXPECT_EQ(about->icon().get_pixel_size(), 96);
  // The pixel size is set at once, but the allocated width is only known after layout, so the test
  // waits for it before checking 96×96.
  ASSERT_TRUE(test::iterateMainUntil([&] { return about->icon().get_width() > 0; }));
  EXPECT_EQ(about->icon().get_width(), 96);
  EXPECT_EQ(about->icon().get_height(), 96);

  // Activating the link goes through the openURL collaborator, which records the URL in opened_.
  about->link().activate();
  ASSERT_TRUE(test::iterateMainUntil([&] { return !opened_.empty(); }));
  EXPECT_THAT(opened_, ElementsAre("https://app.pelk.dev"));
  test::WidgetSnapshot(window_).save("settings-about");
}

TEST(AboutVersionLineTest, JoinsVersionAndBuildAsOneLine) {
  struct Case {
    const char* version;
    const char* build;
    const char* line;
  };
  // Worked case: version "1.4.2" with build "311" joins as "Version 1.4.2 (311)".
  for (const Case& c : {Case{"1.4.2", "311", "Version 1.4.2 (311)"}, Case{"0.1.0", "dev", "Version 0.1.0 (dev)"}}) {
    EXPECT_EQ(AboutSettingsView::versionLine(c.version, c.build), c.line);
  }
  // The fallbacks the line shows for an unnumbered build.
  EXPECT_EQ(AppConfiguration::normalizedAppVersion(""), "0.1.0");
  // A build number of "0" is shown as "dev" in the version line.
  EXPECT_EQ(AppConfiguration::normalizedBuildNumber("0"), "dev");
}

// What the General pane draws once loaded: the stored appearance's segment pressed, the others
// not, and the account's name in the field.
TEST_F(SettingsWindowTest, GeneralPaneDrawsTheStoredAppearanceChosenAndTheLoadedName) {
  // The appearance is stored before the view is shown, so the General pane reads "dark" when it is
  // built.
  services_.settings()->set(GeneralSettingsView::appearanceModeKey, "dark");
  SettingsView& view = show(collaborators());
  auto* general = dynamic_cast<GeneralSettingsView*>(view.pane(SettingsView::general));
  ASSERT_NE(general, nullptr);
  ASSERT_TRUE(test::iterateMainUntil([&] { return general->displayNameField().get_text() == "Ada Lovelace"; }));
  // Settling once more after the text arrives lets the field redraw before the snapshot is taken.
  test::settleMainLoop();
  const test::WidgetSnapshot shot(window_);
  shot.save("settings-general");

  // A segment's face, inside its border and before its centred title.
  const auto face = [&](std::size_t segment) {
    // Worked case: an area at x=10, y=20 with height 30 is sampled at (14, 35).
    const auto area = shot.areaOf(general->segmentButton(segment));
    return shot.pixel(area.x + 4, area.y + area.height / 2);
  };
  // Segment 2 is the one matching the stored "dark" value.
  const auto dark = face(2);
  for (std::size_t other : {0u, 1u}) {
    SCOPED_TRACE(GeneralSettingsView::segments[other].title);
    const auto unchosen = face(other);
    // The pressed segment's face must be darker than each unpressed one by more than 10 in every
    // channel.
    EXPECT_LT(dark.red + 10, unchosen.red);
    EXPECT_LT(dark.green + 10, unchosen.green);
    EXPECT_LT(dark.blue + 10, unchosen.blue);
  }
  // A pixel counts as ink when its channels sum below 384, meaning a mean under 128. For example,
  // (100, 100, 100) sums to 300 and counts.
  const int ink = shot.count(shot.areaOf(general->displayNameField()),
                             [](const test::WidgetSnapshot::Pixel& p) { return p.red + p.green + p.blue < 3 * 128; });
  EXPECT_GT(ink, 100) << "no name drawn in the field";
}

}  // namespace
}  // namespace pelk
