// The menu-bar panel's frame on the headless wrapper's display: tab buttons and titles, the
// content's height cap, the header's and the Quit row's actions, the style sheet, and a picture.
#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/adjustment.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>

#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Pelk/MenuBar/MenuBarResources.h"
#include "Pelk/MenuBar/MenuBarView.h"
#include "Pelk/MenuBar/MenuBarViewModel.h"
#include "Platform/Core/Asio.h"
#include "Platform/Core/NotificationCenter.h"
#include "Tests/Pelk/MenuBar/RecordingModel.h"
#include "Tests/Support/Desktop/GtkTest.h"
#include "Tests/Support/Desktop/WidgetSnapshot.h"
#include "Tests/Support/MainLoopWait.h"

namespace pelk {
namespace {

// Fixture that hosts one MenuBarView in a window: the view's actions only count their calls, and
// the model records its open operations instead of raising a main window.
class MenuBarViewTest : public test::GtkTest {
 protected:
  void SetUp() override {
    test::GtkTest::SetUp();
    // Both the model and its ensureMainWindow collaborator share presented_, so each
    // OpenWindowAction the model is handed lands in that vector for the test to inspect or invoke.
    model_ = test::makeRecordingModel(center_, presented_);
    view_ = std::make_unique<MenuBarView>(*model_, MenuBarView::Actions{
                                                       .openWindow = [this] { ++opens_; },
                                                       .terminate = [this] { ++terminations_; },
                                                   });
    // Without decorations and resizing, the window's height is the panel's own height, which the
    // height-cap test compares across tabs.
    window_.set_decorated(false);
    window_.set_resizable(false);
    window_.set_child(*view_);
  }

  void TearDown() override {
    // Teardown order matters: the view leaves the window before it is destroyed, and the model
    // goes after the view that holds a reference to it. Settling then runs any main-loop work
    // these objects left behind before GTK shuts down.
    window_.unset_child();
    window_.hide();
    view_.reset();
    model_.reset();
    test::settleMainLoop();
    test::GtkTest::TearDown();
  }

  // Waits for the first allocation, meaning a width above zero, then settles so sizes read
  // afterwards are final. A failed ASSERT here returns only from this helper.
  void present() {
    window_.present();
    ASSERT_TRUE(test::iterateMainUntil([&] { return view_->get_width() > 0; }));
    test::settleMainLoop();
  }

  // Fills the tab's content with `rows` labels of about 20 pixels each.
  void fill(MenuBarTab tab, int rows) {
    for (int i = 0; i < rows; ++i) {
      // make_managed hands ownership of the label to the tab's content box it is appended to.
      auto& label = *Gtk::make_managed<Gtk::Label>("Row " + std::to_string(i + 1));
      // A fixed 20-pixel height makes sizes predictable: three rows ask for at least 60 pixels,
      // and forty rows ask for 800.
      label.set_size_request(-1, 20);
      label.set_halign(Gtk::Align::START);
      label.set_margin_start(14);
      view_->tabContent(tab).append(label);
    }
  }

  std::string title(MenuBarTab tab) { return view_->tabButton(tab).get_label(); }

  core::NotificationCenter center_;
  const std::shared_ptr<test::PresentedActions> presented_ = std::make_shared<test::PresentedActions>();
  std::shared_ptr<MenuBarViewModel> model_;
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
  // This is the height with three rows, expected to be at least 3 × 20 = 60 and still below the
  // cap.
  const int shortHeight = view_->contentScroller().get_height();
  EXPECT_GE(shortHeight, 60);
  EXPECT_LT(shortHeight, MenuBarView::maxContentHeight);
  const int shortPanel = window_.get_height();

  view_->tabButton(MenuBarTab::forYou).set_active(true);
  // The scroller grows only after a relayout, so the test iterates the main loop until the height
  // changes.
  ASSERT_TRUE(test::iterateMainUntil([&] { return view_->contentScroller().get_height() > shortHeight; }));
  test::settleMainLoop();
  EXPECT_EQ(view_->contentScroller().get_height(), MenuBarView::maxContentHeight);
  // An upper bound above the cap means the forty rows are taller than the viewport, so the content
  // scrolls.
  EXPECT_GT(view_->contentScroller().get_vadjustment()->get_upper(), MenuBarView::maxContentHeight);
  // The window must grow by exactly the scroller's growth, so nothing else in the panel changes
  // size between tabs.
  EXPECT_EQ(window_.get_height(), shortPanel + MenuBarView::maxContentHeight - shortHeight);
  EXPECT_EQ(window_.get_width(), MenuBarView::width);
  const test::WidgetSnapshot snapshot(*view_);
  ASSERT_TRUE(snapshot.drawn());
  snapshot.save("menu-bar-panel-scrolling");

  // Back to the short tab: the panel shrinks with it.
  view_->tabButton(MenuBarTab::spaces).set_active(true);
  EXPECT_TRUE(test::iterateMainUntil([&] { return window_.get_height() == shortPanel; }))
      << window_.get_height() << " instead of " << shortPanel;
}

TEST_F(MenuBarViewTest, OpenGoesThroughTheModelWithTheWindowActionAndQuitEndsAtOnce) {
  present();
  view_->openButton().activate();
  // A task the view does not wait for: the model asks for the main window with the view's action.
  EXPECT_TRUE(presented_->empty());
  ASSERT_TRUE(test::iterateMainUntil([&] { return presented_->size() == 1; }));
  // The model passes the view's action along instead of calling it, so opens_ changes only when
  // the recorded action is invoked below.
  EXPECT_EQ(opens_, 0);
  presented_->front()();
  EXPECT_EQ(opens_, 1);
  EXPECT_EQ(terminations_, 0);

  view_->quitButton().activate();
  ASSERT_TRUE(test::iterateMainUntil([&] { return terminations_ == 1; }));
  // Quit does not go through the model: no further action was recorded.
  EXPECT_EQ(presented_->size(), 1u);
  // The row shows the application's shortcut as a hint and carries no shortcut of its own.
  for (Gtk::Widget* widget : std::initializer_list<Gtk::Widget*>{view_.get(), &view_->quitButton()}) {
    GtkShortcutTrigger* ctrlQ = gtk_keyval_trigger_new(GDK_KEY_q, GDK_CONTROL_MASK);
    GListModel* controllers = gtk_widget_observe_controllers(widget->gobj());
    for (guint i = 0; i < g_list_model_get_n_items(controllers); ++i) {
      // g_list_model_get_item returns a new reference, so each item, each shortcut and the
      // observed list are released in every pass.
      GObject* controller = G_OBJECT(g_list_model_get_item(controllers, i));
      // Only shortcut controllers are list models of GtkShortcut, so other controllers are
      // skipped.
      if (GTK_IS_SHORTCUT_CONTROLLER(controller)) {
        GListModel* shortcuts = G_LIST_MODEL(controller);
        for (guint j = 0; j < g_list_model_get_n_items(shortcuts); ++j) {
          auto* shortcut = static_cast<GtkShortcut*>(g_list_model_get_item(shortcuts, j));
          EXPECT_FALSE(gtk_shortcut_trigger_equal(gtk_shortcut_get_trigger(shortcut), ctrlQ));
          g_object_unref(shortcut);
        }
      }
      g_object_unref(controller);
    }
    g_object_unref(controllers);
    g_object_unref(ctrlQ);
  }
}

TEST_F(MenuBarViewTest, StyleSheetParsesWithoutErrorsAndThePanelIsDrawn) {
  // The resources must be registered before the style sheet can be loaded from its resource path.
  registerMenuBarResources();
  auto provider = Gtk::CssProvider::create();
  std::string errors;
  // Each parsing error is appended with its section, so an empty string means the sheet parsed
  // cleanly.
  provider->signal_parsing_error().connect(
      [&](const Glib::RefPtr<const Gtk::CssSection>& section, const Glib::Error& error) {
        errors += section->to_string() + ": " + error.what() + "\n";
      });
  provider->load_from_resource(menuBarStyleSheetResource);
  EXPECT_EQ(errors, "");

  model_->unreadCount = 3;
  CollabSession live{.id = "s1", .spaceId = "w", .status = "in_progress"};
  live.participants = std::map<std::string, std::vector<ParticipationPeriod>>{
      {"u1", {ParticipationPeriod{.displayName = "Ann"}}},
      {"u2", {ParticipationPeriod{.displayName = "Bob"}}},
      {"u3", {ParticipationPeriod{.displayName = "Cy"}}},
      {"u4", {ParticipationPeriod{.displayName = "Di"}}},
      {"agent-1", {ParticipationPeriod{.displayName = "Helper"}}}};
  // The fourth name is longer than the panel is wide, so the snapshot shows how an overlong name
  // is laid out.
  model_->spaces = {Space{.id = "d", .name = "design"}, Space{.id = "w", .name = "Website relaunch"},
                    Space{.id = "a", .name = "API"},
                    Space{.id = "l", .name = "A space whose name is far too long to fit on one line of the panel"}};
  model_->activeSessions = {live};
  present();
  // With spaces in the model, the Spaces tab hides its empty-state label.
  EXPECT_FALSE(view_->spacesTab().emptyLabel().get_visible());
  const test::WidgetSnapshot snapshot(*view_);
  ASSERT_TRUE(snapshot.drawn());
  // Even with the long name, the drawn panel keeps the view's fixed width.
  EXPECT_EQ(snapshot.width(), MenuBarView::width);
  snapshot.save("menu-bar-panel");
}

}  // namespace
}  // namespace pelk
