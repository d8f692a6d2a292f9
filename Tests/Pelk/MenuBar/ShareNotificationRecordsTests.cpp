// Decoding of the share-feed records and the operations the feed's views use.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Pelk/Core/RecordDecodingError.h"
#include "Pelk/MenuBar/MenuBarViewModel.h"
#include "Pelk/MenuBar/ShareNotificationItem.h"

namespace pelk {
// gtest finds these PrintTo overloads by argument-dependent lookup in the types' namespace, so
// failure messages show an emoji as its raw value and a group as the raw value, "x" and its count,
// with " (mine)" when the user has reacted.
inline void PrintTo(ReactionEmoji emoji, std::ostream* out) { *out << rawValue(emoji); }
inline void PrintTo(const ShareNotificationReactionGroup& group, std::ostream* out) {
  *out << rawValue(group.emoji) << " x" << group.count << (group.hasUserReacted ? " (mine)" : "");
}
}  // namespace pelk

namespace pelk::test {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Optional;
using Group = ShareNotificationReactionGroup;

// Parses the text, then converts it with the type's from_json. A syntax error in the text throws
// nlohmann's own parse error, which failurePath does not catch, so such a case fails the test
// instead of giving a path.
template <class T>
T decode(const std::string& text) {
  return json::parse(text).get<T>();
}

// The path of the key that made decoding fail, or "decoded".
template <class T>
std::string failurePath(const std::string& text) {
  // Only RecordDecodingError is caught; any other exception leaves the helper and fails the test.
  // "decoded" is returned only when conversion finished without throwing.
  try {
    decode<T>(text);
  } catch (const RecordDecodingError& error) {
    return error.path();
  }
  return "decoded";
}

// Both passes build one record: once with snake_case keys, once with member-name keys. Every field
// must come out the same either way. The extra "unknown" key must be ignored, not refused.
TEST(ShareNotificationRecordsTest, ItemReadsSnakeCaseAndMemberNameKeys) {
  for (const bool snake : {true, false}) {
    SCOPED_TRACE(snake ? "snake_case" : "member names");
    // Picks the spelling of a key for the current pass; keys that are one word, such as "id" or
    // "emoji", are the same in both.
    const auto key = [snake](const char* snakeKey, const char* member) { return snake ? snakeKey : member; };
    const json reaction = {{"id", "r1"},
                           {key("notification_id", "notificationId"), "n1"},
                           {key("user_id", "userId"), "u2"},
                           {"emoji", "party"},
                           {key("created_at", "createdAt"), "2025-01-15T10:00:00Z"}};
    const json document = {{"id", "n1"},
                           {"title", "Plan"},
                           {"body", "Body"},
                           {"message", "Look"},
                           {key("resource_url", "resourceUrl"), "/spaces/acme/design/docs/1"},
                           {key("read_at", "readAt"), "2025-01-15T11:00:00Z"},
                           {key("created_at", "createdAt"), "2025-01-15T09:00:00Z"},
                           {"actor", {{key("display_name", "displayName"), "Ada"}, {"email", "ada@example.com"}}},
                           {"target", {{"email", "bo@example.com"}}},
                           {"reactions", json::array({reaction})},
                           {"unknown", 1}};
    // Converts the json value directly, without decode's parse step, since the document is already
    // built as json.
    const auto item = document.get<ShareNotificationItem>();
    EXPECT_EQ(item.id, "n1");
    EXPECT_EQ(item.title, "Plan");
    EXPECT_THAT(item.body, Optional(std::string("Body")));
    EXPECT_THAT(item.message, Optional(std::string("Look")));
    EXPECT_THAT(item.resourceUrl, Optional(std::string("/spaces/acme/design/docs/1")));
    EXPECT_THAT(item.readAt, Optional(std::string("2025-01-15T11:00:00Z")));
    EXPECT_EQ(item.createdAt, "2025-01-15T09:00:00Z");
    EXPECT_EQ(item.actor, (ShareNotificationPerson{.displayName = "Ada", .email = "ada@example.com"}));
    // The target gave only an email, so its display name decodes as absent instead of failing.
    EXPECT_EQ(item.target, (ShareNotificationPerson{.displayName = std::nullopt, .email = "bo@example.com"}));
    EXPECT_THAT(item.reactions, Optional(ElementsAre(ShareNotificationReaction{.id = "r1",
                                                                               .notificationId = "n1",
                                                                               .userId = "u2",
                                                                               .emoji = ReactionEmoji::party,
                                                                               .createdAt = "2025-01-15T10:00:00Z"})));
    // read_at is present, so the item counts as read.
    EXPECT_FALSE(item.isUnread());
  }
}

// Encoding writes the member names, which decoding reads back; absent fields are left out.
TEST(ShareNotificationRecordsTest, EncodedItemDecodesToItself) {
  // Members left out of the designated initializer keep their defaults, so body, message, readAt
  // and target stay absent and must not appear in the encoded object.
  const ShareNotificationItem item{.id = "n1",
                                   .title = "T",
                                   .resourceUrl = "/spaces/a/b",
                                   .createdAt = "c",
                                   .actor = ShareNotificationPerson{.displayName = "Ada", .email = "ada@example.com"},
                                   .reactions = std::vector{ShareNotificationReaction{.id = "r1",
                                                                                      .notificationId = std::nullopt,
                                                                                      .userId = "u1",
                                                                                      .emoji = ReactionEmoji::lightbulb,
                                                                                      .createdAt = "c"}}};
  // The implicit conversion uses the item's to_json. The checks that follow show that keys are
  // written as member names, an emoji as its raw value, and that an absent readAt is left out.
  // Decoding the result must give back an equal item, including the reaction whose notificationId
  // is absent.
  const json encoded = item;
  EXPECT_EQ(encoded.at("resourceUrl"), "/spaces/a/b");
  EXPECT_EQ(encoded.at("reactions")[0].at("emoji"), "lightbulb");
  EXPECT_FALSE(encoded.contains("readAt"));
  EXPECT_EQ(encoded.get<ShareNotificationItem>(), item);
}

TEST(ShareNotificationRecordsTest, MinimalItemIsUnreadWithNothingOptional) {
  // An explicit null for read_at or reactions decodes as absent, like a missing key. With no
  // read_at the item is unread.
  const auto item = decode<ShareNotificationItem>(
      R"({"id": "n1", "title": "T", "created_at": "c", "read_at": null, "reactions": null})");
  EXPECT_TRUE(item.isUnread());
  EXPECT_EQ(item.body, std::nullopt);
  EXPECT_EQ(item.actor, std::nullopt);
  EXPECT_EQ(item.reactions, std::nullopt);
}

// Each case puts one good item before one bad one. The bad item makes the whole response fail, and
// the error path names the array index (1) and the field inside it. The path uses the member name
// ("userId") even though a payload would spell the key user_id.
TEST(ShareNotificationRecordsTest, OneBadPartFailsTheWholeList) {
  const std::string good = R"({"id": "n1", "title": "T", "created_at": "c"})";
  struct Case {
    const char* what;
    std::string second;
    const char* path;
  };
  const std::vector<Case> cases = {
      {"an emoji outside the five",
       R"({"id": "n2", "title": "T", "created_at": "c", "reactions": [{"id": "r", "user_id": "u", "emoji": "rocket", "created_at": "c"}]})",
       "data[1].reactions[0].emoji"},
      {"an emoji that is no text",
       R"({"id": "n2", "title": "T", "created_at": "c", "reactions": [{"id": "r", "user_id": "u", "emoji": 1, "created_at": "c"}]})",
       "data[1].reactions[0].emoji"},
      {"a person without email", R"({"id": "n2", "title": "T", "created_at": "c", "actor": {"display_name": "Ada"}})",
       "data[1].actor.email"},
      {"a reaction without user",
       R"({"id": "n2", "title": "T", "created_at": "c", "reactions": [{"id": "r", "emoji": "eyes", "created_at": "c"}]})",
       "data[1].reactions[0].userId"},
      {"an item without title", R"({"id": "n2", "created_at": "c"})", "data[1].title"},
  };
  // The good item alone decodes, so every failure below comes from the second item.
  EXPECT_EQ(failurePath<MenuBarViewModel::NotificationsResponse>(R"({"data": [)" + good + "]}"), "decoded");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(failurePath<MenuBarViewModel::NotificationsResponse>(R"({"data": [)" + good + "," + c.second + "]}"),
              c.path);
  }
}

TEST(ShareNotificationRecordsTest, ReplyRecords) {
  // A reaction reply may come bare with snake_case keys or wrapped in "data" with member-name
  // keys; both forms decode to the same record.
  EXPECT_TRUE(decode<MenuBarViewModel::SuccessResponse>(R"({"success": true})").success);
  EXPECT_EQ(decode<MenuBarViewModel::CountResponse>(R"({"count": 7})").count, 7);
  const auto added = decode<MenuBarViewModel::ReactionMutationResponse>(
      R"({"notification_id": "n1", "user_id": "u1", "emoji": "thumbs_up"})");
  EXPECT_EQ(added.notificationId, "n1");
  EXPECT_EQ(added.userId, "u1");
  EXPECT_EQ(added.emoji, ReactionEmoji::thumbsUp);
  // The service wraps this one; its content is dropped either way.
  EXPECT_EQ(decode<MenuBarViewModel::ReactionMutationResponse>(
                R"({"data": {"notificationId": "n1", "userId": "u1", "emoji": "heart"}})")
                .emoji,
            ReactionEmoji::heart);

  // The error path names the field whose value has the wrong type: a text instead of a bool, a
  // fraction instead of an integer, or the largest unsigned 64-bit value. When the "data" key is
  // missing, the path is "data" itself.
  EXPECT_EQ(failurePath<MenuBarViewModel::SuccessResponse>(R"({"success": "yes"})"), "success");
  EXPECT_EQ(failurePath<MenuBarViewModel::CountResponse>(R"({"count": 1.5})"), "count");
  EXPECT_EQ(failurePath<MenuBarViewModel::CountResponse>(R"({"count": 18446744073709551615})"), "count");
  EXPECT_EQ(failurePath<MenuBarViewModel::NotificationsResponse>(R"({"items": []})"), "data");
}

// allReactionEmoji lists the emoji in display order. Each raw value maps back to its emoji. The
// lookup is exact: case counts, and the camelCase member spelling is not accepted.
TEST(ShareNotificationRecordsTest, EmojiRawValuesInDisplayOrder) {
  std::vector<std::string> raw;
  for (const ReactionEmoji emoji : allReactionEmoji) raw.emplace_back(rawValue(emoji));
  EXPECT_THAT(raw, ElementsAre("thumbs_up", "eyes", "party", "heart", "lightbulb"));
  for (const ReactionEmoji emoji : allReactionEmoji)
    EXPECT_THAT(reactionEmojiFromRawValue(rawValue(emoji)), Optional(emoji));
  EXPECT_EQ(reactionEmojiFromRawValue("thumbsUp"), std::nullopt);
  EXPECT_EQ(reactionEmojiFromRawValue("Heart"), std::nullopt);
}

// The reaction id comes from the user, so two reactions by one user with one emoji are full
// duplicates. The grouping tests below still count such duplicates twice.
ShareNotificationReaction reaction(const std::string& user, ReactionEmoji emoji) {
  return {.id = "r-" + user, .notificationId = std::nullopt, .userId = user, .emoji = emoji, .createdAt = "c"};
}

// A minimal item with only the reaction list varying; the list can be absent, empty or filled.
ShareNotificationItem itemWith(std::optional<std::vector<ShareNotificationReaction>> reactions) {
  return {.id = "n1", .title = "T", .createdAt = "c", .reactions = std::move(reactions)};
}

// Groups follow display order, not insertion order. For example A👍, B❤, B👍 gives thumbsUp 2 then
// heart 1. A group is marked as the user's when any of its reactions is by that user. B reacted
// with both emoji, C with neither, and an absent user never matches.
TEST(ShareNotificationRecordsTest, ReactionGroupsCountPerEmojiInDisplayOrder) {
  const auto item = itemWith(std::vector{reaction("A", ReactionEmoji::thumbsUp), reaction("B", ReactionEmoji::heart),
                                         reaction("B", ReactionEmoji::thumbsUp)});
  EXPECT_THAT(item.reactionGroups("B"),
              ElementsAre(Group{ReactionEmoji::thumbsUp, 2, true}, Group{ReactionEmoji::heart, 1, true}));
  EXPECT_THAT(item.reactionGroups("C"),
              ElementsAre(Group{ReactionEmoji::thumbsUp, 2, false}, Group{ReactionEmoji::heart, 1, false}));
  EXPECT_THAT(item.reactionGroups(std::nullopt),
              ElementsAre(Group{ReactionEmoji::thumbsUp, 2, false}, Group{ReactionEmoji::heart, 1, false}));

  // Lightbulb comes first in the list, but eyes precedes it in display order. The two eyes entries
  // count as 2 even though they are identical.
  const auto reordered = itemWith(std::vector{reaction("A", ReactionEmoji::lightbulb),
                                              reaction("A", ReactionEmoji::eyes), reaction("A", ReactionEmoji::eyes)});
  EXPECT_THAT(reordered.reactionGroups("a"),
              ElementsAre(Group{ReactionEmoji::eyes, 2, false}, Group{ReactionEmoji::lightbulb, 1, false}))
      << "user ids compare exactly";
  // A group's id() is its emoji's raw value.
  EXPECT_EQ(reordered.reactionGroups("A")[0].id(), "eyes");
}

// A match needs one reaction carrying both the user and the emoji. Here A has only thumbsUp and B
// only heart. An absent user matches nothing.
TEST(ShareNotificationRecordsTest, HasReactionNeedsTheUserAndTheEmoji) {
  const auto item = itemWith(std::vector{reaction("A", ReactionEmoji::thumbsUp), reaction("B", ReactionEmoji::heart)});
  EXPECT_TRUE(item.hasReaction(ReactionEmoji::thumbsUp, "A"));
  EXPECT_FALSE(item.hasReaction(ReactionEmoji::heart, "A"));
  EXPECT_FALSE(item.hasReaction(ReactionEmoji::thumbsUp, "B"));
  EXPECT_FALSE(item.hasReaction(ReactionEmoji::thumbsUp, std::nullopt));

  // An absent list and an empty list behave alike: no groups, and no reaction for any emoji.
  for (const auto& reactions :
       {std::optional<std::vector<ShareNotificationReaction>>{},
        std::optional<std::vector<ShareNotificationReaction>>{std::vector<ShareNotificationReaction>{}}}) {
    const auto bare = itemWith(reactions);
    EXPECT_THAT(bare.reactionGroups("A"), IsEmpty());
    for (const ReactionEmoji emoji : allReactionEmoji) EXPECT_FALSE(bare.hasReaction(emoji, "A"));
  }
}

// Dates are formatted in the local zone: UTC here, so the expected days do not depend on the machine.
class RelativeTimeTextTest : public ::testing::Test {
 protected:
  // Saves TZ before overwriting it, so TearDown can put it back or remove it when there was none.
  // tzset makes the C library reread TZ at once, instead of keeping the zone it loaded earlier.
  void SetUp() override {
    const char* zone = std::getenv("TZ");
    previousZone_ = zone ? std::optional<std::string>(zone) : std::nullopt;
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void TearDown() override {
    if (previousZone_) {
      setenv("TZ", previousZone_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

  // Dereferences the parse result without a check, so it is used only for timestamps known to
  // parse.
  static std::chrono::system_clock::time_point at(const char* timestamp) {
    return *ShareNotificationItem::parseTimestamp(timestamp);
  }

 private:
  std::optional<std::string> previousZone_;
};

// Elapsed seconds pick the unit by truncating division. Below 60 gives "just now", and so does a
// negative value (a creation time after now). 300/60 gives "5m ago", 10800/3600 gives "3h ago",
// and 604799/86400 gives "6d ago". From 604800 (seven days) on, the creation date is shown as
// month and day.
TEST_F(RelativeTimeTextTest, ElapsedSecondsChooseTheUnit) {
  const char* created = "2025-03-20T12:00:00Z";
  const auto start = at(created);
  const std::vector<std::pair<long, std::string>> cases = {
      {-60, "just now"},  {0, "just now"},    {59, "just now"},   {60, "1m ago"},         {300, "5m ago"},
      {3599, "59m ago"},  {3600, "1h ago"},   {10800, "3h ago"},  {86399, "23h ago"},     {86400, "1d ago"},
      {518400, "6d ago"}, {604799, "6d ago"}, {604800, "Mar 20"}, {40 * 86400, "Mar 20"},
  };
  for (const auto& [elapsed, text] : cases) {
    SCOPED_TRACE(elapsed);
    EXPECT_THAT(
        ShareNotificationItem::relativeTimeText(created, start + std::chrono::seconds(elapsed), std::locale::classic()),
        Optional(text));
  }
  // The date shown is that of the creation time, not of now.
  EXPECT_THAT(ShareNotificationItem::relativeTimeText("2025-01-05T12:00:00Z", start, std::locale::classic()),
              Optional(std::string("Jan 5")))
      << "the day has no leading zero";
}

// Fractional seconds make the creation time later, so 12:05:00.999 is 4 min 59.001 s before now
// and truncates to "4m ago". A ±HH:MM offset is subtracted to get UTC: 13:05+01:00 is 12:05Z.
// Refused forms include no seconds, a space separator, no zone, an empty fraction, an impossible
// day, trailing text, and offsets without a colon or without minutes.
TEST_F(RelativeTimeTextTest, TimestampForms) {
  const auto now = at("2025-03-20T12:10:00Z");
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"2025-03-20T12:05:00Z", "5m ago"},
      {"2025-03-20T12:05:00.999Z", "4m ago"},  // the elapsed time is truncated
      {"2025-03-20T12:05:00.5+00:00", "4m ago"},
      {"2025-03-20T13:05:00+01:00", "5m ago"},
      {"2025-03-20T10:05:00-02:00", "5m ago"},
      {"2025-03-20T12:11:00Z", "just now"},
      {"2025-03-20", std::nullopt},
      {"2025-03-20T12:05Z", std::nullopt},
      {"2025-03-20 12:05:00Z", std::nullopt},
      {"2025-03-20T12:05:00", std::nullopt},
      {"2025-03-20T12:05:00.Z", std::nullopt},
      {"2025-02-30T12:05:00Z", std::nullopt},
      {"2025-03-20T12:05:00Zjunk", std::nullopt},
      {"2025-03-20T13:05:00+0100", std::nullopt},
      {"2025-03-20T13:05:00+01", std::nullopt},
      {"", std::nullopt},
      // Beyond the clock's span: no time rather than a wrapped-around one.
      {"0001-01-01T00:00:00Z", std::nullopt},
      {"1000-06-15T00:00:00Z", std::nullopt},
      {"9999-12-31T23:59:59Z", std::nullopt},
      {"1970-01-01T00:00:00Z", "Jan 1"},
      // Within the clock's span, but further from now than its nanoseconds can count.
      {"1700-06-15T00:00:00Z", "Jun 15"},
  };
  for (const auto& [timestamp, text] : cases) {
    SCOPED_TRACE(timestamp);
    EXPECT_EQ(ShareNotificationItem::relativeTimeText(timestamp, now, std::locale::classic()), text);
  }
  // With no timestamp there is no text, whatever now is; the locale argument is left at its
  // default.
  EXPECT_EQ(ShareNotificationItem::relativeTimeText(std::nullopt, now), std::nullopt);
}

}  // namespace
}  // namespace pelk::test
