// The menu-bar panel's frame on the headless wrapper's display: tab buttons and titles, the
// content's height cap, the header's and the Quit row's actions, the style sheet, and a picture.
#include "Pelk/MenuBar/MenuBarView.h"

#include <gtest/gtest.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>

#include <memory>
#include <optional>
#include <string>

#include "Pelk/MenuBar/MenuBarResources.h"
#include "Pelk/MenuBar/MenuBarViewModel.h"
#include "Platform/Core/NotificationCenter.h"
#include "Tests/Support/Desktop/GtkTest.h"
#include "Tests/Support/Desktop/WidgetSnapshot.h"
#include "Tests/Support/MainLoopWait.h"

namespace pelk {
namespace {

class MenuBarViewTest : public test::GtkTest {
 protected:
  void SetUp() override {
    test::GtkTest::SetUp();
    model_ = std::make_unique<MenuBarViewModel>(
        MenuBarViewModel::Collaborators{.authManager = nullptr, .notifications = &center_});
    view_ = std::make_unique<MenuBarView>(*model_, MenuBarView::Actions{
                                                       .openMainWindow = [this] { ++opens_; },
                                                       .terminate = [this] { ++terminations_; },
                                                   });
    window_.set_decorated(false);
    window_.set_resizable(false);
    window_.set_child(*view_);
  }

  void TearDown() override {
    window_.unset_child();
    window_.hide();
    view_.reset();
    model_.reset();
    test::settleMainLoop();
    test::GtkTest::TearDown();
  }

  void present() {
    window_.present();
    ASSERT_TRUE(test::iterateMainUntil([&] { return view_->get_width() > 0; }));
    test::settleMainLoop();
  }

  // Fills the tab's content with `rows` labels of about 20 pixels each.
  void fill(MenuBarTab tab, int rows) {
    for (int i = 0; i < rows; ++i) {
      auto& label = *Gtk::make_managed<Gtk::Label>("Row " + std::to_string(i + 1));
      label.set_size_request(-1, 20);
      label.set_halign(Gtk::Align::START);
      label.set_margin_start(14);
      view_->tabContent(tab).append(label);
    }
  }

  std::string title(MenuBarTab tab) { return view_->tabButton(tab).get_label(); }

  core::NotificationCenter center_;
  std::unique_ptr<MenuBarViewModel> model_;
  std::unique_ptr<MenuBarView> view_;
  Gtk::Window window_;
  int opens_ = 0;
  int terminations_ = 0;
};

TEST_F(MenuBarViewTest, TabButtonsFollowTheUnreadCountAndKeepTheSelectionAcrossChanges) {
  present();
  EXPECT_EQ(view_->selectedTab(), MenuBarTab::spaces);
  EXPECT_TRUE(view_->tabButton(MenuBarTab::spaces).get_active());
  EXPECT_EQ(title(MenuBarTab::forYou), "For You");

  // Choosing a tab: its button alone is down, and its content is the one shown.
  view_->tabButton(MenuBarTab::shared).set_active(true);
  EXPECT_EQ(view_->selectedTab(), MenuBarTab::shared);
  EXPECT_FALSE(view_->tabButton(MenuBarTab::spaces).get_active());
  EXPECT_TRUE(view_->tabContent(MenuBarTab::shared).get_child_visible());
  EXPECT_FALSE(view_->tabContent(MenuBarTab::spaces).get_child_visible());

  // The model changes underneath: the titles follow, the selection stays.
  model_->unreadCount = 3;
  EXPECT_EQ(title(MenuBarTab::forYou), "For You (3)");
  EXPECT_EQ(title(MenuBarTab::spaces), "Spaces");
  EXPECT_EQ(title(MenuBarTab::shared), "Shared");
  model_->unreadCount = 0;
  EXPECT_EQ(title(MenuBarTab::forYou), "For You");
  EXPECT_EQ(view_->selectedTab(), MenuBarTab::shared);

  // A pressed-down button pressed again stays down: one tab is always selected.
  view_->tabButton(MenuBarTab::shared).set_active(false);
  EXPECT_EQ(view_->selectedTab(), MenuBarTab::shared);
}

TEST_F(MenuBarViewTest, ContentGrowsWithItsRowsUpToTheCapAndScrollsBeyond) {
  fill(MenuBarTab::spaces, 3);
  fill(MenuBarTab::forYou, 40);
  present();
  EXPECT_EQ(view_->get_width(), MenuBarView::width);
  const int shortHeight = view_->contentScroller().get_height();
  EXPECT_GE(shortHeight, 60);
  EXPECT_LT(shortHeight, MenuBarView::maxContentHeight);
  const int shortPanel = window_.get_height();

  view_->tabButton(MenuBarTab::forYou).set_active(true);
  ASSERT_TRUE(test::iterateMainUntil([&] { return view_->contentScroller().get_height() > shortHeight; }));
  test::settleMainLoop();
  EXPECT_EQ(view_->contentScroller().get_height(), MenuBarView::maxContentHeight);
  EXPECT_GT(view_->contentScroller().get_vadjustment()->get_upper(), MenuBarView::maxContentHeight);
  EXPECT_EQ(window_.get_height(), shortPanel + MenuBarView::maxContentHeight - shortHeight);
  EXPECT_EQ(window_.get_width(), MenuBarView::width);
  const test::WidgetSnapshot snapshot(*view_);
  ASSERT_TRUE(snapshot.drawn());
  snapshot.save("menu-bar-panel-scrolling");
}

TEST_F(MenuBarViewTest, OpenAndQuitRunTheirActionsOnceAndQuitBindsNoKey) {
  present();
  view_->openButton().activate();
  EXPECT_EQ(opens_, 1);
  EXPECT_EQ(terminations_, 0);
  view_->quitButton().activate();
  EXPECT_EQ(terminations_, 1);
  EXPECT_EQ(opens_, 1);
  // The row shows the application's shortcut as a hint and carries no shortcut of its own.
  EXPECT_EQ(g_list_model_get_n_items(view_->quitButton().observe_controllers()->gobj()), 1u)
      << "only the button's own click gesture";
}

TEST_F(MenuBarViewTest, StyleSheetParsesWithoutErrorsAndThePanelIsDrawn) {
  registerMenuBarResources();
  auto provider = Gtk::CssProvider::create();
  std::string errors;
  provider->signal_parsing_error().connect(
      [&](const Glib::RefPtr<const Gtk::CssSection>& section, const Glib::Error& error) {
        errors += section->to_string() + ": " + error.what() + "\n";
      });
  provider->load_from_resource(menuBarStyleSheetResource);
  EXPECT_EQ(errors, "");

  model_->unreadCount = 3;
  fill(MenuBarTab::spaces, 4);
  present();
  const test::WidgetSnapshot snapshot(*view_);
  ASSERT_TRUE(snapshot.drawn());
  EXPECT_EQ(snapshot.width(), MenuBarView::width);
  snapshot.save("menu-bar-panel");
}

}  // namespace
}  // namespace pelk
