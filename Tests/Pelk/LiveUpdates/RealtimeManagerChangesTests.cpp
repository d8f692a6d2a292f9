#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/Core/UUID.h"
#include "Tests/Pelk/LiveUpdates/RealtimeManagerFixture.h"
#include "Tests/Support/RunMain.h"

namespace pelk::test {
namespace {

using ::testing::ElementsAre;
using json = nlohmann::json;

class RealtimeManagerChangesTest : public RealtimeManagerTest {
 protected:
  // Connected to the fixture's key, with the listen tasks running.
  core::awaitable<void> connect() {
    auto connecting = manager->connect(org, account);
    co_await std::move(connecting);
    EXPECT_TRUE(manager->isConnected.get());
  }

  core::awaitable<void> disconnect() {
    auto disconnecting = manager->disconnect();
    co_await std::move(disconnecting);
  }

  // A collab-session change, waited for until its listen task has logged it. Frames reach the
  // client in the order sent and its listen tasks in that order, so a change sent before this
  // one on another channel has been taken by then too.
  core::awaitable<void> collabChange(std::size_t seen) {
    server.emitChange(topics[0], "UPDATE", "collab_sessions", {{"id", "s1"}, {"org_id", org}});
    auto logged = untilLogged("collab_sessions change received", seen);
    co_await std::move(logged);
  }

  std::vector<core::Duration> postTimes(std::string_view name) const {
    std::vector<core::Duration> times;
    for (const auto& post : posted) {
      if (post.name == name) times.push_back(post.at);
    }
    return times;
  }

  std::shared_ptr<RealtimeManager> manager = makeManager();
  const std::vector<std::string> topics = topicsFor(org, account);
};

// Five collab-session changes 0.5 s apart: five lines and a single "sessionStateChanged", two
// seconds after the fifth.
TEST_F(RealtimeManagerChangesTest, CollabSessionChangesPostOnceTwoSecondsAfterTheLast) {
  core::Duration fifth{};
  runMain([&]() -> core::awaitable<void> {
    auto connecting = connect();
    co_await std::move(connecting);
    for (std::size_t i = 1; i <= 5; ++i) {
      auto change = collabChange(i);
      co_await std::move(change);
      if (i < 5) {
        auto step = advance(0.5);
        co_await std::move(step);
      }
    }
    fifth = clock->now();
    auto almost = advance(1.999);
    co_await std::move(almost);
    EXPECT_TRUE(posted.empty());
    auto settled = advance(0.001);
    co_await std::move(settled);
    auto quiet = advance(10);
    co_await std::move(quiet);
    auto ending = disconnect();
    co_await std::move(ending);
  });
  drainMain();
  EXPECT_THAT(postTimes("sessionStateChanged"), ElementsAre(fifth + core::seconds(2)));
  EXPECT_TRUE(postTimes("shareNotificationsChanged").empty());
  EXPECT_EQ(countLines("collab_sessions change received"), 5u);
  EXPECT_EQ(countLines("Session debounce settled, refreshing"), 1u);
}

// A new share arrives on channel 2 (an insert) and channel 3 (a change of rows targeting the
// account); changes on channels 4 and 5 follow 0.9 s apart. Each restarts the one-second share
// debounce: one desktop notification, one "shareNotificationsChanged" a second after the last,
// and no line for channels 3 to 5.
TEST_F(RealtimeManagerChangesTest, ShareChangesOnChannelsTwoToFivePostOnceASecondAfterTheLast) {
  core::Duration last{};
  runMain([&]() -> core::awaitable<void> {
    auto connecting = connect();
    co_await std::move(connecting);
    const json share{{"id", "n1"}, {"title", "Roadmap"}, {"message", "have a look"}, {"target_id", account}};
    server.emitChange(topics[1], "INSERT", "org_share_notifications", share);
    server.emitChange(topics[2], "INSERT", "org_share_notifications", share);
    auto marker1 = collabChange(1);
    co_await std::move(marker1);
    EXPECT_EQ(shown.size(), 1u);
    auto step1 = advance(0.9);
    co_await std::move(step1);
    server.emitChange(topics[3], "UPDATE", "org_share_notifications", {{"id", "n0"}, {"actor_id", account}});
    auto marker2 = collabChange(2);
    co_await std::move(marker2);
    auto step2 = advance(0.9);
    co_await std::move(step2);
    server.emitChange(topics[4], "INSERT", "org_share_notification_reactions", {{"id", "r1"}});
    auto marker3 = collabChange(3);
    co_await std::move(marker3);
    last = clock->now();
    auto almost = advance(0.999);
    co_await std::move(almost);
    EXPECT_TRUE(postTimes("shareNotificationsChanged").empty());
    auto settled = advance(0.001);
    co_await std::move(settled);
    auto quiet = advance(5);
    co_await std::move(quiet);
    auto ending = disconnect();
    co_await std::move(ending);
  });
  drainMain();
  EXPECT_THAT(postTimes("shareNotificationsChanged"), ElementsAre(last + core::seconds(1)));
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].identifier, "n1");
  EXPECT_EQ(shown[0].title, "Shared with you");
  EXPECT_EQ(countLines("New share notification: <private>"), 1u);
  // Besides the markers' lines and the connection's, only the insert's line.
  std::vector<std::string> others;
  for (const auto& line : lines()) {
    if (line.rfind("collab_sessions", 0) != 0 && line.rfind("Session debounce", 0) != 0 &&
        line.rfind("Realtime ", 0) != 0) {
      others.push_back(line);
    }
  }
  EXPECT_THAT(others, ElementsAre("New share notification: <private>"));
}

// What an inserted row becomes: the identifier, the logged title and the body.
TEST_F(RealtimeManagerChangesTest, AnInsertedShareBecomesADesktopNotification) {
  struct Case {
    json row;
    std::optional<std::string> identifier;  // none: a fresh UUID
    std::string body;
  };
  const std::vector<Case> cases{
      {{{"id", "n1"}, {"title", "Doc"}, {"message", ""}}, "n1", "Doc"},
      {{{"id", "n2"}, {"title", "Doc"}, {"message", "look"}}, "n2", "Doc\n\"look\""},
      {{{"id", "n3"}, {"title", "Doc"}}, "n3", "Doc"},
      {{{"id", "n4"}, {"title", "Doc"}, {"message", nullptr}}, "n4", "Doc"},
      {{{"id", "n5"}, {"title", "Doc"}, {"message", 5}}, "n5", "Doc"},
      {{{"id", "n6"}}, "n6", "New notification"},
      {{{"id", "n7"}, {"title", 7}, {"message", "m"}}, "n7", "New notification\n\"m\""},
      {{{"id", 42}, {"title", "Numbered"}}, std::nullopt, "Numbered"},
      {json::object(), std::nullopt, "New notification"},
      {{{"id", "n8"}, {"title", "<b>Two\nlines</b>"}, {"message", "say \"hi\""}}, "n8",
       "<b>Two\nlines</b>\n\"say \"hi\"\""},
  };
  runMain([&]() -> core::awaitable<void> {
    auto connecting = connect();
    co_await std::move(connecting);
    for (std::size_t i = 0; i < cases.size(); ++i) {
      // The service sends only rows the channel's filter lets through.
      auto row = cases[i].row;
      row["target_id"] = account;
      server.emitChange(topics[1], "INSERT", "org_share_notifications", row);
      auto arrived = until([&, i] { return shown.size() > i; });
      co_await std::move(arrived);
    }
    auto ending = disconnect();
    co_await std::move(ending);
  });
  drainMain();
  ASSERT_EQ(shown.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.row.dump());
    if (c.identifier) {
      EXPECT_EQ(shown[i].identifier, c.identifier);
    } else {
      EXPECT_TRUE(shown[i].identifier && core::UUID::parse(*shown[i].identifier)) << shown[i].identifier.value_or("none");
    }
    EXPECT_EQ(shown[i].title, "Shared with you");
    EXPECT_EQ(shown[i].body, c.body);
  }
  EXPECT_NE(shown[7].identifier, shown[8].identifier);
  // The title is logged as private text, like every text argument of this log.
  EXPECT_EQ(countLines("New share notification: <private>"), cases.size());
  EXPECT_EQ(posted.size(), 0u) << "the debounce never settled: the clock did not move";
}

// A disconnect while both debounces wait cancels them: nothing is posted, no sleep is left.
TEST_F(RealtimeManagerChangesTest, ADisconnectCancelsThePendingDebounces) {
  runMain([&]() -> core::awaitable<void> {
    auto connecting = connect();
    co_await std::move(connecting);
    server.emitChange(topics[4], "DELETE", "org_share_notification_reactions", json::object(), {{"id", "r1"}});
    auto marker = collabChange(1);
    co_await std::move(marker);
    auto step = advance(0.5);
    co_await std::move(step);
    auto ending = disconnect();
    co_await std::move(ending);
    auto idle = until([&] { return clock->pendingSleeps() == 0; });
    co_await std::move(idle);
    auto later = advance(30);
    co_await std::move(later);
  });
  drainMain();
  EXPECT_TRUE(posted.empty());
  EXPECT_EQ(countLines("Session debounce settled, refreshing"), 0u);
}

}  // namespace
}  // namespace pelk::test
