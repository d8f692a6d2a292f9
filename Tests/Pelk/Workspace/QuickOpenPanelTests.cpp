// The quick-open panel on the headless wrapper's display: its configuration, its layout as drawn,
// and Escape.
#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/label.h>

#include <array>
#include <optional>
#include <string>

#include "Pelk/Workspace/QuickOpenPanel.h"
#include "Tests/Support/Desktop/GtkTest.h"
#include "Tests/Support/Desktop/WidgetSnapshot.h"
#include "Tests/Support/MainLoopWait.h"

namespace pelk {
namespace {

class QuickOpenPanelTest : public test::GtkTest {
 protected:
  void TearDown() override {
    panel_.reset();
    test::settleMainLoop();
    test::GtkTest::TearDown();
  }

  QuickOpenPanel& make(const Gdk::Rectangle& rect = Gdk::Rectangle(0, 0, QuickOpenPanel::panelWidth, 400)) {
    panel_.emplace(rect);
    return *panel_;
  }
  QuickOpenPanel& present() {
    panel_->present();
    EXPECT_TRUE(test::iterateMainUntil([&] { return panel_->scrollView().get_height() > 0; }));
    test::settleMainLoop();
    return *panel_;
  }

  // Where `widget`'s box (border included) lies in the panel: x, y, width, height.
  std::array<float, 4> bounds(Gtk::Widget& widget) {
    graphene_rect_t rect{};
    EXPECT_TRUE(gtk_widget_compute_bounds(widget.gobj(), GTK_WIDGET(panel_->gobj()), &rect));
    return {rect.origin.x, rect.origin.y, rect.size.width, rect.size.height};
  }

  // The panel's Escape shortcut: its action, for the key the user presses.
  GtkShortcutAction* escapeAction() {
    GListModel* shortcuts = panel_->shortcuts()->gobj() ? G_LIST_MODEL(panel_->shortcuts()->gobj()) : nullptr;
    GtkShortcutTrigger* escape = gtk_keyval_trigger_new(GDK_KEY_Escape, GdkModifierType(0));
    GtkShortcutAction* found = nullptr;
    for (guint i = 0; shortcuts && i < g_list_model_get_n_items(shortcuts); ++i) {
      auto* shortcut = static_cast<GtkShortcut*>(g_list_model_get_item(shortcuts, i));
      if (gtk_shortcut_trigger_equal(gtk_shortcut_get_trigger(shortcut), escape)) found = gtk_shortcut_get_action(shortcut);
      g_object_unref(shortcut);
    }
    g_object_unref(escape);
    return found;
  }

  std::optional<QuickOpenPanel> panel_;
};

TEST_F(QuickOpenPanelTest, IsAnUndecoratedFixedPanelWhateverItIsMadeWith) {
  for (const Gdk::Rectangle& rect : {Gdk::Rectangle(0, 0, 600, 400), Gdk::Rectangle(120, 80, 480, 300)}) {
    QuickOpenPanel& panel = make(rect);
    EXPECT_FALSE(panel.get_decorated());
    EXPECT_FALSE(panel.get_resizable());
    int width = 0;
    int height = 0;
    panel.get_default_size(width, height);
    EXPECT_EQ(width, rect.get_width());
    EXPECT_EQ(height, rect.get_height());
  }
  EXPECT_EQ(QuickOpenPanel::panelWidth, 600);
  EXPECT_EQ(QuickOpenPanel::searchFieldHeight, 40);
  EXPECT_EQ(QuickOpenPanel::maxVisibleRows, 12);
  EXPECT_EQ(QuickOpenPanel::rowHeight, 28);
}

TEST_F(QuickOpenPanelTest, LaysOutTheFieldTheSeparatorAndTheListAsDrawn) {
  QuickOpenPanel& panel = make();
  present();
  Gtk::Entry& field = panel.searchField();
  EXPECT_EQ(std::string(field.get_placeholder_text()), "Search files by name...");
  EXPECT_FALSE(field.get_has_frame());
  const float width = QuickOpenPanel::panelWidth;
  EXPECT_EQ(bounds(field), (std::array<float, 4>{12, 8, width - 24, QuickOpenPanel::searchFieldHeight}));
  // The list starts 53 below the top: 8 + 40, then 4 and the separator's line.
  EXPECT_EQ(bounds(panel.scrollView()), (std::array<float, 4>{0, 53, width, 400 - 53}));

  Gtk::PolicyType horizontal{};
  Gtk::PolicyType vertical{};
  panel.scrollView().get_policy(horizontal, vertical);
  EXPECT_EQ(horizontal, Gtk::PolicyType::NEVER);
  EXPECT_EQ(vertical, Gtk::PolicyType::AUTOMATIC);
  EXPECT_FALSE(panel.scrollView().get_has_frame());
  EXPECT_EQ(panel.tableView().get_row_at_index(0), nullptr) << "the list has no rows";

  // The translucent background is rounded: the corner is clear, the middle is not.
  const test::WidgetSnapshot snapshot(panel);
  ASSERT_TRUE(snapshot.drawn());
  EXPECT_EQ(snapshot.pixel(0, 0).alpha, 0);
  EXPECT_EQ(snapshot.pixel(snapshot.width() - 1, snapshot.height() - 1).alpha, 0);
  EXPECT_GT(snapshot.pixel(snapshot.width() / 2, 200).alpha, 200);
  snapshot.save("quick-open-panel");
}

TEST_F(QuickOpenPanelTest, RowsAreTwentyEightHigh) {
  QuickOpenPanel& panel = make();
  // Rows come only from whoever would fill the list; one stands in here to measure.
  auto* row = Gtk::make_managed<Gtk::Label>("README.md");
  panel.tableView().append(*row);
  present();
  EXPECT_EQ(panel.tableView().get_row_at_index(0)->get_height(), QuickOpenPanel::rowHeight);
}

TEST_F(QuickOpenPanelTest, EscapeHidesThePanelAndKeepsTheSearchText) {
  QuickOpenPanel& panel = make();
  present();
  panel.searchField().set_text("main.cpp");
  GtkShortcutAction* action = escapeAction();
  ASSERT_NE(action, nullptr) << "no shortcut for Escape";
  EXPECT_TRUE(gtk_shortcut_action_activate(action, GTK_SHORTCUT_ACTION_EXCLUSIVE, GTK_WIDGET(panel.gobj()), nullptr));
  EXPECT_FALSE(panel.get_visible());
  EXPECT_EQ(std::string(panel.searchField().get_text()), "main.cpp");

  // Whoever holds it may show it again, as it was.
  present();
  EXPECT_TRUE(panel.get_visible());
  EXPECT_EQ(std::string(panel.searchField().get_text()), "main.cpp");
}

}  // namespace
}  // namespace pelk
