// The sidebar on screen: rows from the page's documents, expansion and selection across new
// lists, clicks and the context menu, icons, and a snapshot (display needed: run in the headless
// wrapper).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtkmm/window.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Pelk/Workspace/BridgeManager.h"
#include "Pelk/Workspace/FileCell.h"
#include "Pelk/Workspace/FileNodeIcon.h"
#include "Pelk/Workspace/SidebarStateManager.h"
#include "Pelk/Workspace/SidebarView.h"
#include "Platform/Core/SettingsStore.h"
#include "Tests/Pelk/TestServices.h"
#include "Tests/Pelk/Workspace/RecordingWebView.h"
#include "Tests/Support/Desktop/FrameWait.h"
#include "Tests/Support/Desktop/GtkTest.h"
#include "Tests/Support/Desktop/WidgetSnapshot.h"
#include "Tests/Support/RunMain.h"
#include "Tests/Support/TemporaryHome.h"

namespace pelk {
namespace {

using nlohmann::json;
using test::RecordingWebView;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The page's documents: a nested file, a file and an empty folder in "src", three top-level files.
std::vector<json> documents() {
  return {json{{"path", "src/app/main.txt"}}, json{{"path", "src/main.c"}},
          json{{"path", "src/empty"}, {"isDirectory", true}}, json{{"path", "README"}},
          json{{"path", "notes.md"}}, json{{"path", "photo.png"}}};
}

class SidebarViewTest : public test::GtkTest {
 protected:
  void SetUp() override {
    GtkTest::SetUp();
    services_.settings->set("backendTarget", "local");
    services_.settings->set("devServerPort", 4321);
    bridge_ = services_.makeBridge();
    bridge_->setWebView(page_);
    test::drainMain();  // attaching resets the ready flags on a later turn
    bridge_->handleBridgeReady();
    bridge_->documents.set(documents());
    manager_ = SidebarStateManager::create(bridge_);
    window_ = std::make_unique<Gtk::Window>();
    window_->set_default_size(260, 360);
    sidebar_ = Gtk::make_managed<SidebarView>(manager_);
    window_->set_child(*sidebar_);
    window_->present();
    settle();
    page_->scripts.clear();
  }

  void TearDown() override {
    window_.reset();
    GtkTest::TearDown();
  }

  // Lets queued main-actor work and the layout that follows it run.
  void settle() {
    test::drainMain();
    // Two frames: the rows bound to the new items, then laid out.
    ASSERT_TRUE(test::waitForFrames(*sidebar_, 2)) << "no frames drawn";
    test::drainMain();
  }

  // The rows as shown: depth-indented names, "+" for an expanded folder, "*" for the selected row.
  std::vector<std::string> shownRows() const {
    std::vector<std::string> rows;
    const auto tree = sidebar_->rows();
    for (guint i = 0; i < tree->get_n_items(); ++i) {
      const auto row = tree->get_row(i);
      const auto wrapper = std::dynamic_pointer_cast<FileNodeWrapper>(row->get_item());
      std::string text(2 * row->get_depth(), ' ');
      text += wrapper->node().name;
      if (row->get_expanded()) text += " +";
      if (sidebar_->selection()->get_selected() == i) text += " *";
      rows.push_back(text);
    }
    return rows;
  }

  FileCell* cellFor(const std::string& path) const {
    std::function<FileCell*(Gtk::Widget&)> find = [&](Gtk::Widget& widget) -> FileCell* {
      if (auto* cell = dynamic_cast<FileCell*>(&widget); cell && cell->wrapper() && cell->wrapper()->node().path == path) {
        return cell->get_mapped() ? cell : nullptr;
      }
      for (auto* child = widget.get_first_child(); child; child = child->get_next_sibling()) {
        if (auto* found = find(*child)) return found;
      }
      return nullptr;
    };
    return find(sidebar_->outlineView());
  }

  // The middle of the row's name, in the list's coordinates.
  std::pair<double, double> labelPoint(const std::string& path) const {
    FileCell* cell = cellFor(path);
    EXPECT_NE(cell, nullptr) << path;
    if (!cell) return {-1, -1};
    graphene_rect_t bounds;
    const Gtk::Widget* label = cell->get_child()->get_last_child();
    EXPECT_TRUE(gtk_widget_compute_bounds(const_cast<GtkWidget*>(label->gobj()),
                                          GTK_WIDGET(sidebar_->outlineView().gobj()), &bounds));
    return {bounds.origin.x + bounds.size.width / 2, bounds.origin.y + bounds.size.height / 2};
  }

  void clickOn(const std::string& path) {
    const auto [x, y] = labelPoint(path);
    sidebar_->click(x, y);
    settle();
  }

  test::TemporaryHome home_;
  test::TestServices services_{home_};
  std::shared_ptr<RecordingWebView> page_ = std::make_shared<RecordingWebView>("http://127.0.0.1:4321/welcome");
  std::shared_ptr<BridgeManager> bridge_;
  std::shared_ptr<SidebarStateManager> manager_;
  std::unique_ptr<Gtk::Window> window_;
  SidebarView* sidebar_ = nullptr;
};

TEST_F(SidebarViewTest, ClicksOpenFilesAndToggleFoldersAndAnEmptyFolderExpandsToNothing) {
  EXPECT_THAT(shownRows(), ElementsAre("src", "notes.md", "photo.png", "README"));

  clickOn("src");
  clickOn("src/empty");
  EXPECT_THAT(shownRows(), ElementsAre("src +", "  app", "  empty +", "  main.c", "notes.md", "photo.png", "README"));
  EXPECT_THAT(page_->scripts, IsEmpty());

  clickOn("src/main.c");
  clickOn("src/main.c");
  EXPECT_THAT(shownRows(), ElementsAre("src +", "  app", "  empty +", "  main.c *", "notes.md", "photo.png", "README"));
  const json opened{{"type", "openFile"}, {"payload", {{"path", "src/main.c"}}}};
  EXPECT_THAT(page_->messages(), ElementsAre(opened, opened));

  clickOn("src");
  EXPECT_THAT(shownRows(), ElementsAre("src", "notes.md", "photo.png", "README"));
}

TEST_F(SidebarViewTest, ExpansionAndSelectionComeBackWithEveryNewDocumentList) {
  manager_->setExpanded("src", true);
  manager_->setExpanded("src/app", true);
  settle();
  clickOn("src/app/main.txt");
  // A folder expanded inside a collapsed one stays hidden until its parent opens.
  manager_->setExpanded("src", false);
  settle();
  EXPECT_THAT(shownRows(), ElementsAre("src", "notes.md", "photo.png", "README"));

  auto next = documents();
  next.push_back(json{{"path", "src/app/extra.txt"}});
  bridge_->documents.set(next);
  settle();
  manager_->setExpanded("src", true);
  settle();
  EXPECT_THAT(shownRows(), ElementsAre("src +", "  app +", "    extra.txt", "    main.txt *", "  empty", "  main.c",
                                       "notes.md", "photo.png", "README"));

  // The selected file gone: the path is kept, and no row is selected for it.
  bridge_->documents.set({json{{"path", "src/app/extra.txt"}}});
  settle();
  EXPECT_EQ(manager_->selectedFilePath.get(), "src/app/main.txt");
  EXPECT_THAT(shownRows(), ElementsAre("src +", "  app +", "    extra.txt"));
}

TEST_F(SidebarViewTest, ContextMenuActsOnTheRowUnderTheClickAndOnNothingElse) {
  auto [x, y] = labelPoint("README");
  sidebar_->openContextMenu(x, y);
  ASSERT_TRUE(sidebar_->clickedNode());
  sidebar_->activate_action("sidebar.new-file");
  sidebar_->activate_action("sidebar.delete");
  settle();
  EXPECT_THAT(page_->messages(), ElementsAre(json{{"type", "newFile"}, {"payload", {{"directory", ""}}}},
                                             json{{"type", "deleteFile"}, {"payload", {{"path", "README"}}}}));

  page_->scripts.clear();
  // Below the last row.
  sidebar_->openContextMenu(x, 340);
  EXPECT_FALSE(sidebar_->clickedNode());
  for (const char* action : {"sidebar.new-file", "sidebar.new-folder", "sidebar.rename", "sidebar.delete"}) {
    sidebar_->activate_action(action);
  }
  settle();
  EXPECT_THAT(page_->scripts, IsEmpty());
}

// What the sidebar draws: every row's name, a blue folder icon on folders only, and the clicked
// row's highlight across the list's whole width, on no other row.
TEST_F(SidebarViewTest, DrawsEachRowsNameItsIconAndTheSelectedRowsHighlight) {
  manager_->setExpanded("src", true);
  manager_->setExpanded("src/app", true);
  settle();
  clickOn("src/app/main.txt");

  ASSERT_GT(sidebar_->get_width(), 0);
  const test::WidgetSnapshot shot(*sidebar_);
  ASSERT_TRUE(shot.drawn());
  shot.save("sidebar");

  using Pixel = test::WidgetSnapshot::Pixel;
  const auto ink = [](const Pixel& p) { return p.red + p.green + p.blue < 3 * 160; };
  const auto folderBlue = [](const Pixel& p) { return p.alpha > 128 && p.blue > p.red + 60; };
  const auto white = [](const Pixel& p) { return p.red == 255 && p.green == 255 && p.blue == 255; };
  const struct {
    const char* path;
    bool folder;
    bool selected;
  } rows[] = {
      {"src", true, false},        {"src/app", true, false},   {"src/app/main.txt", false, true},
      {"src/empty", true, false},  {"src/main.c", false, false}, {"notes.md", false, false},
      {"README", false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    FileCell* cell = cellFor(row.path);
    ASSERT_NE(cell, nullptr);
    const Gtk::Widget* icon = cell->get_child()->get_first_child();
    const Gtk::Widget* label = cell->get_child()->get_last_child();
    EXPECT_GT(shot.count(shot.areaOf(*label), ink), 10) << "no name drawn";
    const int blue = shot.count(shot.areaOf(*icon), folderBlue);
    if (row.folder) {
      EXPECT_GT(blue, 20);
    } else {
      EXPECT_EQ(blue, 0);
    }
    // The middle of the row's band near the list's trailing edge, past every name and inside the
    // highlight's rounded corners.
    const auto band = shot.areaOf(*cell);
    const test::WidgetSnapshot::Area edge{shot.width() - 16, band.y + band.height / 2 - 3, 8, 6};
    const int plain = shot.count(edge, white);
    EXPECT_EQ(plain, row.selected ? 0 : edge.width * edge.height);
  }
}

TEST(FileNodeIconTest, FoldersFilesOfKnownTypesAndEverythingElseAsText) {
  struct Case {
    FileNode node;
    const char* iconName;
  };
  const auto named = [](std::string name, bool folder = false) {
    return FileNode{name, name, name, folder, std::nullopt};
  };
  const Case cases[] = {
      {named("src", true), "folder"},    {named("photo.png"), "image-png"},  {named("main.c"), "text-x-csrc"},
      {named("README"), "text-plain"},  {named("data.zzqx"), "text-plain"}, {named(".profile"), "text-plain"},
  };
  for (const auto& c : cases) {
    const auto icon = FileNodeIcon::iconForNode(c.node);
    ASSERT_TRUE(G_IS_THEMED_ICON(icon->gobj())) << c.node.name;
    const gchar* const* names = g_themed_icon_get_names(G_THEMED_ICON(icon->gobj()));
    EXPECT_STREQ(names[0], c.iconName) << c.node.name;
  }
}

}  // namespace
}  // namespace pelk
