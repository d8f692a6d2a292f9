// The "Spaces" tab: its order and participant summaries, and its rows over a model whose lists
// change underneath them (headless display).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtkmm/window.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Pelk/MenuBar/MenuBarViewModel.h"
#include "Pelk/MenuBar/SpacesTabContent.h"
#include "Platform/Core/Asio.h"
#include "Platform/Core/NotificationCenter.h"
#include "Tests/Pelk/MenuBar/RecordingModel.h"
#include "Tests/Support/Desktop/GtkTest.h"
#include "Tests/Support/MainLoopWait.h"

namespace pelk {
namespace {

using ::testing::ElementsAre;

// The slug repeats the id; only the id and name matter to the tab.
Space space(const std::string& id, const std::string& name) { return Space{.id = id, .name = name, .slug = id}; }

// An in-progress session of `spaceId` with participants keyed by id; those named "" have left.
CollabSession session(const std::string& id, const std::string& spaceId,
                      const std::map<std::string, std::string>& participants) {
  // Each participant gets one period. An empty name makes the display name fall back to the key,
  // and the period gets a leftAt.
  std::map<std::string, std::vector<ParticipationPeriod>> periods;
  for (const auto& [key, name] : participants) {
    ParticipationPeriod period{.displayName = name.empty() ? key : name, .joinedAt = "2026-01-01T00:00:00Z"};
    if (name.empty()) period.leftAt = "2026-01-01T01:00:00Z";
    periods[key] = {period};
  }
  return CollabSession{.id = id, .spaceId = spaceId, .status = "in_progress", .participants = periods};
}

// Collects the ids, not the names, in order, so an ordering can be compared.
std::vector<std::string> names(const std::vector<Space>& spaces) {
  std::vector<std::string> out;
  for (const Space& s : spaces) out.push_back(s.id);
  return out;
}

// Live spaces come first, then byte-wise name order, in which "Alpha" precedes "beta" because
// upper-case letters sort first. In the second list, live z2 and g share the name "Zed" and keep
// the model's order; the idle "Same" pair keeps x1 before x2.
TEST(SpacesTabOrderTest, LiveSpacesFirstThenNamesByteWiseAndStable) {
  const auto live = [](const Space& s) { return s.id == "g" || s.id == "z2"; };
  EXPECT_THAT(names(SpacesTabContent::sorted({space("b", "beta"), space("a", "Alpha"), space("g", "gamma")}, live)),
              ElementsAre("g", "a", "b"));
  // Equal names keep the model's order, among live and among idle spaces alike.
  EXPECT_THAT(
      names(SpacesTabContent::sorted(
          {space("x1", "Same"), space("z1", "Zed"), space("x2", "Same"), space("z2", "Zed"), space("g", "Zed")}, live)),
      ElementsAre("z2", "g", "x1", "x2", "z1"));
  EXPECT_TRUE(SpacesTabContent::sorted({}, live).empty());
}

// Up to three names are joined with ", ". From four on, only the first two are named, followed by
// "and N more" where N is the count minus two: five names give "and 3 more".
TEST(SpaceRowSummaryTest, ListsUpToThreeNamesAndSumsUpTheRest) {
  struct Case {
    std::vector<std::string> names;
    const char* expected;
  };
  for (const Case& c :
       {Case{{}, ""}, Case{{"Ann"}, "Ann"}, Case{{"Ann", "Bob"}, "Ann, Bob"},
        Case{{"Ann", "Bob", "Cy"}, "Ann, Bob, Cy"}, Case{{"Ann", "Bob", "Cy", "Di"}, "Ann, Bob, and 2 more"},
        Case{{"Ann", "Bob", "Cy", "Di", "Ed"}, "Ann, Bob, and 3 more"}}) {
    EXPECT_EQ(SpaceRow::participantSummary(c.names), c.expected) << c.names.size() << " names";
  }
}

class SpacesTabContentTest : public test::GtkTest {
 protected:
  // GTK is set up before any widget exists. The model records presented actions into presented_,
  // and the tab observes the model with a callback that does nothing.
  void SetUp() override {
    test::GtkTest::SetUp();
    model_ = test::makeRecordingModel(center_, presented_);
    tab_ = std::make_unique<SpacesTabContent>(*model_, [] {});
  }
  // The tab goes before the model it observes, and the main loop is settled before GtkTest's own
  // teardown.
  void TearDown() override {
    tab_.reset();
    model_.reset();
    test::settleMainLoop();
    test::GtkTest::TearDown();
  }

  // Ids in the order the rows are shown.
  std::vector<std::string> shownIds() {
    std::vector<std::string> ids;
    for (SpaceRow* row : tab_->rows()) ids.push_back(row->space().id);
    return ids;
  }
  // nullptr when no row shows the id.
  SpaceRow* row(const std::string& id) {
    for (SpaceRow* row : tab_->rows()) {
      if (row->space().id == id) return row;
    }
    return nullptr;
  }

  core::NotificationCenter center_;
  const std::shared_ptr<test::PresentedActions> presented_ = std::make_shared<test::PresentedActions>();
  std::shared_ptr<MenuBarViewModel> model_;
  std::unique_ptr<SpacesTabContent> tab_;
};

// Both assignment and set({}) update the tab at once; it is checked without iterating the main
// loop.
TEST_F(SpacesTabContentTest, ShowsTheEmptyStateUntilThereAreSpaces) {
  EXPECT_TRUE(tab_->emptyLabel().get_visible());
  EXPECT_EQ(tab_->emptyLabel().get_text(), "No spaces yet");
  EXPECT_TRUE(tab_->rows().empty());
  model_->spaces = {space("a", "Alpha")};
  EXPECT_FALSE(tab_->emptyLabel().get_visible());
  model_->spaces.set({});
  EXPECT_TRUE(tab_->emptyLabel().get_visible());
  EXPECT_TRUE(tab_->rows().empty());
}

TEST_F(SpacesTabContentTest, RowsFollowTheModelAndAreKeptByIdAcrossChanges) {
  model_->spaces = {space("b", "beta"), space("a", "Alpha"), space("g", "gamma")};
  // The agents' keys start with "agent" and the remaining participant left, so space a stays idle
  // while g, with one present person, is live.
  model_->activeSessions = {session("s1", "g", {{"u1", "Ann"}}),
                            // Agents and people who left do not make a space live.
                            session("s2", "a", {{"agent-1", "Bot"}, {"agent_2", "Bot 2"}, {"u2", ""}})};
  EXPECT_THAT(shownIds(), ElementsAre("g", "a", "b"));
  SpaceRow* gamma = row("g");
  SpaceRow* alpha = row("a");
  EXPECT_TRUE(gamma->liveDot().get_visible());
  EXPECT_TRUE(gamma->summaryLabel().get_visible());
  EXPECT_EQ(gamma->summaryLabel().get_text(), "Ann");
  EXPECT_EQ(gamma->sessionToJoin()->id, "s1");
  EXPECT_FALSE(alpha->liveDot().get_visible());
  EXPECT_FALSE(alpha->summaryLabel().get_visible());
  EXPECT_FALSE(alpha->sessionToJoin());

  // The session ends and a space is renamed: same rows, new order and text.
  model_->activeSessions.set({});
  // The rows are found again by id, so the pointers kept from before must still match after the
  // reorder and rename.
  model_->spaces = {space("b", "beta"), space("a", "Alpha"), space("g", "<b>Gamma</b> & co")};
  EXPECT_THAT(shownIds(), ElementsAre("g", "a", "b"));
  EXPECT_EQ(row("g"), gamma);
  EXPECT_EQ(row("a"), alpha);
  EXPECT_FALSE(gamma->liveDot().get_visible());
  // Names are text, never markup.
  EXPECT_EQ(gamma->nameLabel().get_text(), "<b>Gamma</b> & co");
  EXPECT_FALSE(gamma->nameLabel().get_use_markup());

  // A space goes and one comes; two live sessions in one: the first in the model's order is joined.
  model_->spaces = {space("a", "Alpha"), space("g", "gamma"), space("d", "delta")};
  // Space d holds both sessions. The row joins s3, the first in the model's order, while the
  // summary counts the five people across both sessions: two named and "and 3 more".
  model_->activeSessions = {session("s3", "d", {{"u1", "Ann"}, {"u2", "Bob"}, {"u3", "Cy"}, {"u4", "Di"}}),
                            session("s4", "d", {{"u5", "Ed"}})};
  EXPECT_THAT(shownIds(), ElementsAre("d", "a", "g"));
  EXPECT_EQ(row("a"), alpha);
  EXPECT_EQ(row("g"), gamma);
  // The space that left the model has no row any more.
  EXPECT_EQ(row("b"), nullptr);
  EXPECT_EQ(row("d")->sessionToJoin()->id, "s3");
  EXPECT_EQ(row("d")->summaryLabel().get_text(), "Ann, Bob, and 3 more");
}

// Activation is tried only once the row is realized in a presented window. The action it fires
// reaches the model asynchronously, so the main loop is iterated until one presentation is
// recorded.
TEST_F(SpacesTabContentTest, AClickGoesToTheModelWithTheRowsWindowAction) {
  model_->spaces = {space("a", "Alpha")};
  Gtk::Window window;
  window.set_child(*tab_);
  window.present();
  ASSERT_TRUE(test::iterateMainUntil([&] { return row("a")->get_realized(); }));
  row("a")->activate();
  EXPECT_TRUE(test::iterateMainUntil([&] { return presented_->size() == 1; }));
  // Detaches the tab, which the fixture still owns and destroys in TearDown.
  window.unset_child();
  window.hide();
}

}  // namespace
}  // namespace pelk
