// The share-feed tabs, cards and reaction chips on the headless display: what a card shows for an
// item, cards kept across refreshes, what the clicks start, text never read as markup, and (against
// the fake service) a chip click that reaches the service.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtkmm/button.h>
#include <gtkmm/popover.h>
#include <gtkmm/window.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Pelk/MenuBar/ForYouNotificationCard.h"
#include "Pelk/MenuBar/ForYouTabContent.h"
#include "Pelk/MenuBar/MenuBarView.h"
#include "Pelk/MenuBar/MenuBarViewModel.h"
#include "Pelk/MenuBar/ReactionChip.h"
#include "Pelk/MenuBar/SharedByYouNotificationCard.h"
#include "Pelk/MenuBar/SharedByYouTabContent.h"
#include "Platform/Core/NotificationCenter.h"
#include "Tests/Pelk/MenuBar/MenuBarModelTest.h"
#include "Tests/Support/Desktop/GtkTest.h"
#include "Tests/Support/Desktop/WidgetSnapshot.h"
#include "Tests/Support/MainLoopWait.h"

namespace pelk {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Clock = std::chrono::system_clock;

// 2026-03-10T12:00:00Z, the instant the cards' times are measured against.
const Clock::time_point now = Clock::time_point(std::chrono::seconds(1773144000));

ShareNotificationPerson person(std::optional<std::string> name, std::string email) {
  return ShareNotificationPerson{.displayName = std::move(name), .email = std::move(email)};
}

ShareNotificationReaction reaction(const std::string& user, ReactionEmoji emoji) {
  return ShareNotificationReaction{.id = user + std::string(rawValue(emoji)), .userId = user, .emoji = emoji,
                                   .createdAt = "2026-03-10T11:00:00Z"};
}

ShareNotificationItem item(const std::string& id, const std::string& title) {
  return ShareNotificationItem{.id = id, .title = title, .createdAt = "2026-03-10T11:55:00Z",
                               .actor = person("Charles Babbage", "charles@example.com"),
                               .target = person("Ada Lovelace", "ada@example.com")};
}

// What a click on a button does once it lands.
void click(Gtk::Button& button) { g_signal_emit_by_name(button.gobj(), "clicked"); }

struct ChipShown {
  std::string glyph;
  std::string count;
  bool reacted;
  friend bool operator==(const ChipShown&, const ChipShown&) = default;
  friend std::ostream& operator<<(std::ostream& out, const ChipShown& chip) {
    return out << chip.glyph << " " << chip.count << (chip.reacted ? " (mine)" : "");
  }
};

std::vector<ChipShown> chipsOf(DesktopReactionBar& bar) {
  std::vector<ChipShown> shown;
  for (ReactionChip* chip : bar.chips()) {
    shown.push_back(
        {chip->glyphLabel().get_text().raw(), chip->countLabel().get_text().raw(), chip->has_css_class("reacted")});
  }
  return shown;
}

// The feed's views over a model that is not started (no poll, no service): the test sets its lists.
class ShareFeedViewsTest : public test::GtkTest {
 protected:
  void SetUp() override {
    test::GtkTest::SetUp();
    model_ = std::make_shared<MenuBarViewModel>(MenuBarViewModel::Collaborators{.notifications = &center_});
    model_->currentAccountId = "me";
    forYou_ = std::make_unique<ForYouTabContent>(*model_, [] {}, [] { return now; });
    shared_ = std::make_unique<SharedByYouTabContent>(
        *model_, [] {},
        [this](std::string title, std::string recipient) -> core::awaitable<bool> {
          questions_.push_back(title + " / " + recipient);
          return answer(unshare_);
        },
        [] { return now; });
  }
  void TearDown() override {
    forYou_.reset();
    shared_.reset();
    model_.reset();
    test::settleMainLoop();
    test::GtkTest::TearDown();
  }

  static core::awaitable<bool> answer(bool value) { co_return value; }

  ForYouNotificationCard* forYouCard(const std::string& id) {
    for (ForYouNotificationCard* card : forYou_->cards()) {
      if (card->notification().id == id) return card;
    }
    return nullptr;
  }

  core::NotificationCenter center_;
  std::shared_ptr<MenuBarViewModel> model_;
  std::unique_ptr<ForYouTabContent> forYou_;
  std::unique_ptr<SharedByYouTabContent> shared_;
  std::vector<std::string> questions_;
  bool unshare_ = false;
};

TEST_F(ShareFeedViewsTest, ForYouCardsShowTheirItems) {
  struct Case {
    const char* what;
    ShareNotificationItem item;
    std::string name, time, message, detail;  // "" message or detail: no such line
    bool unread;
    std::vector<ChipShown> chips;
  };
  ShareNotificationItem read = item("read", "Bernoulli numbers");
  read.readAt = "2026-03-10T11:58:00Z";
  read.actor = person(std::nullopt, "charles@example.com");
  read.message = "";
  read.createdAt = "2026-03-01T12:00:00Z";  // more than a week: the date
  ShareNotificationItem unread = item("unread", "Difference Engine");
  unread.message = "Have a look";
  unread.body = "A space\nyou can edit";
  // In display order, not the order reacted: thumbs_up (mine among them), then heart.
  unread.reactions = std::vector<ShareNotificationReaction>{reaction("ann", ReactionEmoji::heart), reaction("bob", ReactionEmoji::thumbsUp),
                       reaction("me", ReactionEmoji::thumbsUp)};
  ShareNotificationItem anonymous = item("anonymous", "Notes");
  anonymous.actor.reset();
  anonymous.createdAt = "yesterday";
  anonymous.reactions = std::vector<ShareNotificationReaction>{reaction("ann", ReactionEmoji::lightbulb)};

  const std::vector<Case> cases = {
      {"read, no display name, empty message", read, "charles@example.com", "Mar 1", "", "", false, {}},
      {"unread with message, body and reactions", unread, "Charles Babbage", "5m ago", "\"Have a look\"",
       "A space you can edit", true, {{"\U0001F44D", "2", true}, {"\u2764\uFE0F", "1", false}}},
      {"no actor, time that does not parse", anonymous, "Someone", "", "", "", true, {{"\U0001F4A1", "1", false}}},
  };
  std::vector<ShareNotificationItem> items;
  for (const Case& c : cases) items.push_back(c.item);
  model_->notifications = items;
  ASSERT_EQ(forYou_->cards().size(), cases.size());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ForYouNotificationCard* card = forYouCard(c.item.id);
    ASSERT_NE(card, nullptr);
    NotificationSummary& summary = card->summary();
    EXPECT_EQ(summary.nameLabel().get_text().raw(), c.name);
    EXPECT_EQ(summary.timeLabel().get_text().raw(), c.time);
    EXPECT_EQ(summary.titleLabel().get_text().raw(), c.item.title);
    EXPECT_EQ(summary.messageLabel().get_visible(), !c.message.empty());
    if (!c.message.empty()) {
      EXPECT_EQ(summary.messageLabel().get_text().raw(), c.message);
    }
    EXPECT_EQ(summary.detailLabel().get_visible(), !c.detail.empty());
    if (!c.detail.empty()) {
      EXPECT_EQ(summary.detailLabel().get_text().raw(), c.detail);
    }
    // Unread: blue dot, strong icon, name and title; read: the dot's space stays, drawn clear.
    EXPECT_EQ(card->has_css_class("unread"), c.unread);
    EXPECT_EQ(summary.has_css_class("emphasized"), c.unread);
    EXPECT_TRUE(card->unreadDot().get_visible());
    EXPECT_EQ(chipsOf(card->reactionBar()), c.chips);
    // The user can react: every chip is a button and the menu is there.
    for (ReactionChip* chip : card->reactionBar().chips()) {
      EXPECT_NE(card->reactionBar().chipButton(chip->group().emoji), nullptr);
      EXPECT_TRUE(chip->isInteractive());
    }
    EXPECT_TRUE(card->reactionBar().menuButton().get_visible());
  }
}

TEST_F(ShareFeedViewsTest, TheHeaderFollowsTheServicesCountNotTheList) {
  EXPECT_TRUE(forYou_->emptyLabel().get_visible());
  EXPECT_EQ(forYou_->emptyLabel().get_text(), "No notifications");
  model_->notifications = {item("a", "A")};  // unread, but the service counts none
  EXPECT_FALSE(forYou_->header().get_visible());
  EXPECT_FALSE(forYou_->emptyLabel().get_visible());
  model_->unreadCount = 3;
  EXPECT_TRUE(forYou_->header().get_visible());
  EXPECT_EQ(forYou_->unreadLabel().get_text(), "3 unread");
  EXPECT_EQ(forYou_->markAllReadButton().get_label(), "Mark all read");
}

TEST_F(ShareFeedViewsTest, CardsAreKeptByIdAcrossRefreshes) {
  model_->notifications = {item("a", "A"), item("b", "B"), item("c", "C")};
  ForYouNotificationCard* a = forYouCard("a");
  ForYouNotificationCard* b = forYouCard("b");
  a->setHovered(true);
  Gtk::Widget* aTitle = &a->summary().titleLabel();

  ShareNotificationItem renamed = item("b", "B, renamed");
  renamed.readAt = "2026-03-10T11:59:00Z";
  model_->notifications = {renamed, item("a", "A"), item("d", "D"), item("b", "duplicate")};
  ASSERT_EQ(forYou_->cards().size(), 3u);
  EXPECT_EQ(forYou_->cards()[0], b);
  EXPECT_EQ(forYou_->cards()[1], a);
  EXPECT_EQ(forYouCard("d"), forYou_->cards()[2]);
  EXPECT_EQ(forYouCard("c"), nullptr);
  EXPECT_TRUE(a->isHovered()) << "hover belongs to the item's card";
  EXPECT_EQ(&a->summary().titleLabel(), aTitle);
  EXPECT_EQ(b->summary().titleLabel().get_text(), "B, renamed");
  EXPECT_FALSE(b->has_css_class("unread"));

  // The Shared tab keeps its cards the same way.
  model_->sharedByYouNotifications = {item("s1", "One"), item("s2", "Two")};
  SharedByYouNotificationCard* s2 = shared_->cards()[1];
  model_->sharedByYouNotifications = {item("s2", "Two"), item("s3", "Three")};
  EXPECT_EQ(shared_->cards()[0], s2);
  EXPECT_EQ(shared_->cards().size(), 2u);

  model_->notifications.set({});
  EXPECT_THAT(forYou_->cards(), IsEmpty());
  EXPECT_TRUE(forYou_->emptyLabel().get_visible());
}

TEST_F(ShareFeedViewsTest, SharedCardsShowTheReadReceiptAndReadOnlyReactions) {
  struct Case {
    std::optional<std::string> readAt;
    std::string receipt;
    bool read;
  };
  const std::vector<Case> cases = {{std::nullopt, "Not yet read", false},
                                   {"2026-03-10T11:55:00Z", "Read 5m ago", true},
                                   {"2026-03-02T12:00:00.250Z", "Read Mar 2", true},
                                   {"last tuesday", "Not yet read", false}};
  std::vector<ShareNotificationItem> items;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    ShareNotificationItem shared = item("s" + std::to_string(i), "Notes");
    shared.readAt = cases[i].readAt;
    items.push_back(shared);
  }
  items[0].target.reset();
  items[1].reactions =
      std::vector<ShareNotificationReaction>{reaction("ann", ReactionEmoji::eyes), reaction("me", ReactionEmoji::party)};
  EXPECT_TRUE(shared_->emptyLabel().get_visible());
  EXPECT_EQ(shared_->emptyLabel().get_text(), "Nothing shared yet");
  model_->sharedByYouNotifications = items;
  EXPECT_FALSE(shared_->emptyLabel().get_visible());
  const std::vector<SharedByYouNotificationCard*> cards = shared_->cards();
  ASSERT_EQ(cards.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(cards[i]->readReceipt().label().get_text().raw(), cases[i].receipt);
    EXPECT_EQ(cards[i]->readReceipt().isRead(), cases[i].read);
    EXPECT_EQ(cards[i]->readReceipt().icon().get_icon_name(),
              cases[i].read ? "com.pelk.desktop.checkmark-circle-fill-symbolic" : "com.pelk.desktop.eye-slash-symbolic");
    EXPECT_TRUE(cards[i]->summary().has_css_class("emphasized"));
  }
  EXPECT_EQ(cards[0]->summary().nameLabel().get_text(), "Someone");
  EXPECT_EQ(cards[2]->summary().nameLabel().get_text(), "Ada Lovelace");
  // No reactions, no bar; reactions: chips that are not buttons, and no menu.
  EXPECT_FALSE(cards[0]->reactionBar().get_visible());
  DesktopReactionBar& bar = cards[1]->reactionBar();
  EXPECT_TRUE(bar.get_visible());
  EXPECT_THAT(chipsOf(bar), ElementsAre(ChipShown{"\U0001F440", "1", false}, ChipShown{"\U0001F389", "1", true}));
  for (ReactionChip* chip : bar.chips()) {
    EXPECT_FALSE(chip->isInteractive());
    EXPECT_TRUE(chip->has_css_class("read-only"));
    EXPECT_EQ(bar.chipButton(chip->group().emoji), nullptr);
  }
  EXPECT_EQ(bar.menuButton().get_parent(), nullptr);
}

TEST_F(ShareFeedViewsTest, TextFromTheServiceIsNeverMarkup) {
  ShareNotificationItem crafted = item("x", "<b>Bold</b> & <span size='99999'>big</span>");
  crafted.actor = person("<i>Eve</i>", "eve@example.com");
  crafted.message = "<a href='x'>link</a>";
  crafted.body = "&amp; <u>u</u>";
  model_->notifications = {crafted};
  NotificationSummary& summary = forYouCard("x")->summary();
  for (Gtk::Label* label : {&summary.nameLabel(), &summary.titleLabel(), &summary.messageLabel(), &summary.detailLabel()}) {
    EXPECT_FALSE(label->get_use_markup());
  }
  EXPECT_EQ(summary.nameLabel().get_text(), "<i>Eve</i>");
  EXPECT_EQ(summary.titleLabel().get_text().raw(), crafted.title);
  EXPECT_EQ(summary.messageLabel().get_text(), "\"<a href='x'>link</a>\"");
  EXPECT_EQ(summary.detailLabel().get_text(), "&amp; <u>u</u>");
}

// The reaction handler and the bar's own buttons, without a service: what reaches the handler.
TEST_F(ShareFeedViewsTest, TheBarHandsEveryChoiceToItsHandler) {
  std::vector<ReactionEmoji> chosen;
  DesktopReactionBar bar(true, [&](ReactionEmoji emoji) { chosen.push_back(emoji); });
  bar.update({{ReactionEmoji::heart, 1, true}});
  click(*bar.chipButton(ReactionEmoji::heart));
  // Also an emoji the user already has: taking it back is the handler's business.
  for (const ReactionEmoji emoji : allReactionEmoji) click(bar.menuItem(emoji));
  EXPECT_THAT(chosen, ElementsAre(ReactionEmoji::heart, ReactionEmoji::thumbsUp, ReactionEmoji::eyes,
                                  ReactionEmoji::party, ReactionEmoji::heart, ReactionEmoji::lightbulb));
  EXPECT_EQ(bar.menuItem(ReactionEmoji::heart).get_label(), "\u2764\uFE0F");

  DesktopReactionBar readOnly(false, [&](ReactionEmoji emoji) { chosen.push_back(emoji); });
  readOnly.update({});
  EXPECT_EQ(readOnly.get_first_child(), nullptr) << "nothing to show, nothing to choose";
}

// The menu's choices are made when it first opens: through the button, as the user opens it.
TEST_F(ShareFeedViewsTest, TheAddReactionButtonOpensTheFiveChoicesAndOneReacts) {
  std::vector<ReactionEmoji> chosen;
  Gtk::Window window;
  auto bar = std::make_unique<DesktopReactionBar>(true, [&](ReactionEmoji emoji) { chosen.push_back(emoji); });
  window.set_child(*bar);
  window.present();
  ASSERT_TRUE(test::iterateMainUntil([&] { return bar->get_mapped(); }));
  // What a click on the menu button does: it toggles the button inside it.
  const auto open = [&] {
    bar->menuButton().get_first_child()->activate();
    return test::iterateMainUntil([&] {
      Gtk::Popover* popover = bar->menuButton().get_popover();
      return popover && popover->get_mapped();
    });
  };

  for (const ReactionEmoji emoji : {ReactionEmoji::eyes, ReactionEmoji::lightbulb}) {
    ASSERT_TRUE(open());
    std::vector<Gtk::Button*> choices;
    std::vector<std::string> glyphs;
    for (Gtk::Widget* child = bar->menuButton().get_popover()->get_child()->get_first_child(); child;
         child = child->get_next_sibling()) {
      choices.push_back(dynamic_cast<Gtk::Button*>(child));
      glyphs.push_back(choices.back() ? choices.back()->get_label().raw() : "");
    }
    EXPECT_THAT(glyphs, ElementsAre("\U0001F44D", "\U0001F440", "\U0001F389", "\u2764\uFE0F", "\U0001F4A1"));
    ASSERT_EQ(choices.size(), allReactionEmoji.size());
    click(*choices[static_cast<std::size_t>(emoji)]);
    EXPECT_TRUE(test::iterateMainUntil([&] { return !bar->menuButton().get_popover()->get_mapped(); }));
  }
  EXPECT_THAT(chosen, ElementsAre(ReactionEmoji::eyes, ReactionEmoji::lightbulb));

  // A card that goes while its menu is open takes the menu with it.
  ASSERT_TRUE(open());
  bar.reset();
  test::settleMainLoop();
  window.unset_child();
}

TEST_F(ShareFeedViewsTest, UnshareAsksFirstAndNeedsAnOrganisation) {
  ShareNotificationItem shared = item("s", "Notes <draft>");
  model_->sharedByYouNotifications = {shared};
  SharedByYouNotificationCard* card = shared_->cards()[0];
  click(card->deleteButton());  // no organisation: nothing, not even the question
  EXPECT_THAT(questions_, IsEmpty());
  model_->orgId = "org-ada";
  click(card->deleteButton());
  test::settleMainLoop();
  EXPECT_THAT(questions_, ElementsAre("Notes <draft> / Ada Lovelace"));
}

// The model against the fake service, with the views on the headless display.
class ShareFeedServiceTest : public test::MenuBarModelTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::initGtk());
    MenuBarModelTest::SetUp();
    signIn();
    bridge->activeOrgId = "org-ada";
    bridge->activeOrgSlug = "ada";
    refresh();
    service.clearRequests();
  }
  void TearDown() override {
    view_.reset();
    test::settleMainLoop();
    MenuBarModelTest::TearDown();
  }

  std::vector<std::string> mutations() const {
    std::vector<std::string> result;
    for (const auto& request : service.requests()) {
      if (request.method == "GET") continue;
      result.push_back(request.method + " " + request.target.substr(4) + (request.body.empty() ? "" : " " + request.body));
    }
    return result;
  }

  std::unique_ptr<MenuBarView> view_;
};

TEST_F(ShareFeedServiceTest, AChipClickTogglesTheUsersReactionAndTheCardFollowsTheFeed) {
  model->currentAccountId = "user-ada";
  view_ = std::make_unique<MenuBarView>(*model, MenuBarView::Actions{});
  ForYouTabContent& tab = view_->forYouTab();
  ASSERT_EQ(tab.cards().size(), 2u);
  ForYouNotificationCard* card = tab.cards()[1];
  ASSERT_EQ(card->notification().id, "share-1");
  EXPECT_THAT(chipsOf(card->reactionBar()), ElementsAre(ChipShown{"\U0001F44D", "1", true}));

  click(*card->reactionBar().chipButton(ReactionEmoji::thumbsUp));
  waitFor([&] { return chipsOf(card->reactionBar()).empty(); });
  EXPECT_THAT(mutations(), ElementsAre(R"(DELETE /v1/organizations/org-ada/share-notifications/share-1/reactions {"emoji":"thumbs_up"})"));
  EXPECT_EQ(tab.cards()[1], card) << "the fetched feed updates the same card";

  // Without an account the card cannot tell adding from taking back, and sends nothing.
  service.clearRequests();
  model->currentAccountId = std::nullopt;
  click(card->reactionBar().menuItem(ReactionEmoji::eyes));
  test::drainMain();
  EXPECT_THAT(mutations(), IsEmpty());

  // "Mark all read" with the service's unread count; without an organisation it does nothing.
  ASSERT_TRUE(tab.header().get_visible());
  const std::optional<std::string> org = model->orgId.get();
  model->orgId = std::nullopt;
  click(tab.markAllReadButton());
  test::drainMain();
  EXPECT_THAT(mutations(), IsEmpty());
  model->orgId = org;
  click(tab.markAllReadButton());
  waitFor([&] { return model->unreadCount.get() == 0; });
  EXPECT_THAT(mutations(), ElementsAre("PATCH /v1/organizations/org-ada/share-notifications/read-all"));
  EXPECT_FALSE(tab.header().get_visible());

  // Unsharing asks through the model first: "Cancel" sends nothing; once the user agrees, the
  // share goes and its card with it.
  service.clearRequests();
  ASSERT_EQ(view_->sharedTab().cards().size(), 1u);
  unshare = false;
  click(view_->sharedTab().cards()[0]->deleteButton());
  test::drainMain();
  EXPECT_THAT(unshareQuestions, ElementsAre("You shared \"Notes\" / Charles Babbage"));
  EXPECT_THAT(mutations(), IsEmpty());
  EXPECT_EQ(view_->sharedTab().cards().size(), 1u);
  unshare = true;
  click(view_->sharedTab().cards()[0]->deleteButton());
  waitFor([&] { return view_->sharedTab().cards().empty(); });
  EXPECT_EQ(unshareQuestions.size(), 2u);
  EXPECT_THAT(mutations(), ElementsAre("DELETE /v1/organizations/org-ada/share-notifications/share-3"));
}

// What the panel draws of the feed: the unread share's blue dot and no dot on the read one, the
// user's own reaction tinted; on the Shared tab, the card under the pointer shaded with its bin
// shown, which is not drawn otherwise.
TEST_F(ShareFeedServiceTest, ThePanelDrawsUnreadDotsOwnReactionsAndTheBinOfTheCardUnderThePointer) {
  using Pixel = test::WidgetSnapshot::Pixel;
  model->currentAccountId = "user-ada";
  view_ = std::make_unique<MenuBarView>(*model, MenuBarView::Actions{});
  view_->tabButton(MenuBarTab::forYou).set_active(true);
  Gtk::Window window;
  window.set_decorated(false);
  window.set_child(*view_);
  window.present();
  waitFor([&] { return view_->get_width() > 0; });
  test::settleMainLoop();
  const test::WidgetSnapshot snapshot(*view_);
  ASSERT_TRUE(snapshot.drawn());
  snapshot.save("menu-bar-panel-for-you");

  const auto forYou = view_->forYouTab().cards();
  ASSERT_EQ(forYou.size(), 2u);
  ASSERT_FALSE(forYou[0]->notification().readAt);
  ASSERT_TRUE(forYou[1]->notification().readAt);
  const auto dotBlue = [](const Pixel& p) { return p.alpha > 128 && p.red < 80 && p.blue > 200 && p.green < 170; };
  EXPECT_GT(snapshot.count(snapshot.areaOf(forYou[0]->unreadDot()), dotBlue), 10) << "no dot on the unread share";
  EXPECT_EQ(snapshot.count(snapshot.areaOf(forYou[1]->unreadDot()), dotBlue), 0) << "a dot on the read share";
  const auto chips = forYou[1]->reactionBar().chips();
  ASSERT_EQ(chips.size(), 1u);
  // The panel draws no background of its own: the chip's tint is a faint blue over nothing.
  const auto tinted = [](const Pixel& p) { return p.alpha > 20 && p.blue > p.red + 30; };
  EXPECT_GT(snapshot.count(snapshot.areaOf(*chips[0]), tinted), 100) << "the user's own reaction is not tinted";

  view_->tabButton(MenuBarTab::shared).set_active(true);
  test::settleMainLoop();
  SharedByYouNotificationCard* card = view_->sharedTab().cards().at(0);
  // How opaque the card's face is, inside its rounded corners (the panel itself draws nothing
  // there), and the bin's ink.
  const auto face = [&](const test::WidgetSnapshot& shot) {
    const auto area = shot.areaOf(*card);
    return shot.pixel(area.x + 3, area.y + area.height / 2).alpha;
  };
  const auto ink = [](const Pixel& p) { return p.alpha > 64 && p.red + p.green + p.blue < 3 * 200; };
  const test::WidgetSnapshot away(*view_);
  ASSERT_TRUE(away.drawn());
  away.save("menu-bar-panel-shared-away");
  // The Shared tab's card, drawn: its summary's text on no face of its own, and no bin.
  EXPECT_GT(away.count(away.areaOf(card->summary()), ink), 50) << "the card's summary is not drawn";
  EXPECT_EQ(face(away), 0) << "the card away from the pointer is shaded";
  EXPECT_EQ(away.count(away.areaOf(card->deleteButton()), ink), 0) << "the bin shows without the pointer";

  card->setHovered(true);
  test::settleMainLoop();
  const test::WidgetSnapshot sharedSnapshot(*view_);
  ASSERT_TRUE(sharedSnapshot.drawn());
  sharedSnapshot.save("menu-bar-panel-shared");
  EXPECT_GT(sharedSnapshot.count(sharedSnapshot.areaOf(card->deleteButton()), ink), 5) << "no bin under the pointer";
  EXPECT_GT(face(sharedSnapshot), face(away) + 10) << "the card under the pointer is not shaded";
  window.unset_child();
  window.hide();
}

}  // namespace
}  // namespace pelk
