// Keyed children built a screenful at a time: what one call shows at once, what later turns add,
// and changes and destruction while turns are pending (headless display).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>

#include <memory>
#include <string>
#include <vector>

#include "Pelk/MenuBar/KeyedChildren.h"
#include "Tests/Support/Desktop/GtkTest.h"
#include "Tests/Support/MainLoopWait.h"

namespace pelk {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

struct Entry {
  std::string id;
  std::string text;
};

std::vector<Entry> entries(const std::string& prefix, int count) {
  std::vector<Entry> made;
  for (int i = 0; i < count; ++i) made.push_back({prefix + std::to_string(i), prefix + std::to_string(i)});
  return made;
}

std::vector<std::string> texts(const std::vector<Entry>& list) {
  std::vector<std::string> out;
  for (const Entry& entry : list) out.push_back(entry.text);
  return out;
}

// Children 40 px tall, a screen of 100 px: three children fill it.
class KeyedChildrenTest : public test::GtkTest {
 protected:
  void TearDown() override {
    window_.unset_child();
    window_.hide();
    children_.reset();
    test::settleMainLoop();
    test::GtkTest::TearDown();
  }

  void show(std::vector<Entry> list, int shownAbove = 0) {
    list_ = std::move(list);
    children_->show(
        list_,
        [] {
          auto label = std::make_unique<Gtk::Label>();
          label->set_size_request(-1, 40);
          return label;
        },
        [](Gtk::Label& label, const Entry& entry) { label.set_text(entry.text); }, shownAbove);
  }

  std::vector<std::string> shown() {
    std::vector<std::string> out;
    for (Gtk::Widget* child = box_.get_first_child(); child; child = child->get_next_sibling()) {
      out.push_back(dynamic_cast<Gtk::Label&>(*child).get_text());
    }
    return out;
  }

  Gtk::Label* labelShowing(const std::string& text) {
    for (Gtk::Widget* child = box_.get_first_child(); child; child = child->get_next_sibling()) {
      if (auto& label = dynamic_cast<Gtk::Label&>(*child); label.get_text().raw() == text) return &label;
    }
    return nullptr;
  }

  void waitUntilComplete() {
    ASSERT_TRUE(test::iterateMainUntil([&] { return children_->complete(); }));
  }

  Gtk::Window window_;
  Gtk::Box box_{Gtk::Orientation::VERTICAL};
  std::vector<Entry> list_;
  std::unique_ptr<KeyedChildren<Gtk::Label>> children_ =
      std::make_unique<KeyedChildren<Gtk::Label>>(box_, 100, [this] { show(list_); });
};

TEST_F(KeyedChildrenTest, BuildsAScreenfulAtOnceAndTheRestOnLaterTurnsInOrder) {
  struct Case {
    int shownAbove;
    std::vector<std::string> atOnce;
  };
  for (const Case& c : {Case{0, {"e0", "e1", "e2"}}, Case{70, {"e0"}}, Case{100, {}}}) {
    SCOPED_TRACE(c.shownAbove);
    show({});
    show(entries("e", 10), c.shownAbove);
    EXPECT_THAT(shown(), ElementsAreArray(c.atOnce));
    EXPECT_FALSE(children_->complete());
    waitUntilComplete();
    EXPECT_THAT(shown(), ElementsAreArray(texts(entries("e", 10))));
  }
  // A short list needs no later turn.
  show(entries("s", 2));
  EXPECT_TRUE(children_->complete());
  EXPECT_THAT(shown(), ElementsAre("s0", "s1"));
}

TEST_F(KeyedChildrenTest, AChangeWhileTurnsArePendingShowsTheNewListKeepingItsChildren) {
  show(entries("e", 10));
  Gtk::Label* kept = labelShowing("e1");
  ASSERT_NE(kept, nullptr);

  // e0 goes, two new ones come first, e1 moves behind e5 (not built yet) and changes its text.
  std::vector<Entry> changed = {{"n0", "n0"}, {"e5", "e5"}, {"e1", "e1 renamed"}};
  for (const Entry& entry : entries("e", 10)) {
    if (entry.id != "e0" && entry.id != "e1" && entry.id != "e5") changed.push_back(entry);
  }
  changed.push_back({"n1", "n1"});
  show(changed);
  // At once: the screenful counts e1, already there, whose new text shows; e2, also there, stays.
  EXPECT_THAT(shown(), ElementsAre("n0", "e5", "e1 renamed", "e2"));
  EXPECT_EQ(labelShowing("e1 renamed"), kept);

  waitUntilComplete();
  EXPECT_THAT(shown(), ElementsAreArray(texts(changed)));
  EXPECT_EQ(labelShowing("e1 renamed"), kept);

  // Emptied while complete: nothing left, nothing pending.
  show({});
  EXPECT_THAT(shown(), ElementsAre());
  EXPECT_TRUE(children_->complete());
}

TEST_F(KeyedChildrenTest, DestroyedWhileTurnsArePendingBuildsNothingMore) {
  show(entries("e", 10));
  ASSERT_FALSE(children_->complete());
  children_.reset();
  EXPECT_THAT(shown(), ElementsAre());
  test::settleMainLoop();
  EXPECT_THAT(shown(), ElementsAre());
}

TEST_F(KeyedChildrenTest, InAShownWindowTheRestFollowsFramesAndAHiddenBoxWaitsForTheFirst) {
  Gtk::Box page{Gtk::Orientation::VERTICAL};
  page.append(box_);
  window_.set_child(page);
  window_.set_default_size(200, 100);
  window_.present();
  ASSERT_TRUE(test::iterateMainUntil([&] { return box_.get_mapped(); }));
  test::settleMainLoop();

  for (const bool hidden : {false, true}) {
    SCOPED_TRACE(hidden);
    show({});
    box_.set_visible(!hidden);
    show(entries("e", 10));
    EXPECT_EQ(shown().size(), hidden ? 0U : 3U);
    waitUntilComplete();
    EXPECT_THAT(shown(), ElementsAreArray(texts(entries("e", 10))));
  }
  page.remove(box_);
  window_.unset_child();
}

// The turn was to follow a frame of the window the box left, which is gone and paints no more.
TEST_F(KeyedChildrenTest, TheRestStillFollowsWhenTheBoxLeavesTheWindowWhoseFrameItAwaited) {
  // The box sits deeper than the part that moves, as a tab's list does.
  Gtk::Box page{Gtk::Orientation::VERTICAL};
  page.append(box_);
  for (const bool intoAnotherWindow : {true, false}) {
    SCOPED_TRACE(intoAnotherWindow);
    show({});
    auto first = std::make_unique<Gtk::Window>();
    first->set_child(page);
    first->present();
    ASSERT_TRUE(test::iterateMainUntil([&] { return box_.get_mapped(); }));
    show(entries("e", 10));
    ASSERT_FALSE(children_->complete());

    first->unset_child();
    first.reset();
    if (intoAnotherWindow) {
      window_.set_child(page);
      window_.present();
    }
    waitUntilComplete();
    EXPECT_THAT(shown(), ElementsAreArray(texts(entries("e", 10))));
    window_.unset_child();
    window_.hide();
  }
  page.remove(box_);
}

}  // namespace
}  // namespace pelk
