/*
 * Holds the logic of a share-feed item: per-emoji reaction groups, a lookup of one user's
 * reaction, timestamp parsing, short relative times such as "5m ago", and JSON conversion.
 * relativeTimeText goes through parseTimestamp, which accepts only text with a named zone. For
 * anything a week old or more it falls back to monthAndDay in the user's locale.
 */
#include "Pelk/MenuBar/ShareNotificationItem.h"

#include <array>
#include <ctime>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>

#include "Pelk/Core/RecordReader.h"
#include "Sources/Helpers/Date.h"

namespace pelk {

namespace {

using namespace std::chrono;

// The user's locale, read once; a broken locale environment falls back to the classic one.
const std::locale& userLocale() {
  // A function-local static, so the locale is built once, on first use. std::locale("") throws
  // runtime_error when the environment names a locale the system lacks.
  static const std::locale locale = [] {
    try {
      return std::locale("");
    } catch (const std::runtime_error&) {
      return std::locale::classic();
    }
  }();
  return locale;
}

// The abbreviated month in `locale`, a space, the day without a leading zero, in local time.
std::string monthAndDay(system_clock::time_point instant, const std::locale& locale) {
  const std::time_t time = system_clock::to_time_t(instant);
  std::tm local{};
  // localtime_r fills the caller's tm instead of a shared buffer.
  localtime_r(&time, &local);
  std::ostringstream text;
  text.imbue(locale);
  const auto& facet = std::use_facet<std::time_put<char>>(locale);
  // 'b' is the abbreviated month name of the stream's locale. The day is then printed as a plain
  // int, so the classic locale gives "Mar 7".
  facet.put(std::ostreambuf_iterator<char>(text), text, ' ', &local, 'b');
  text << ' ' << local.tm_mday;
  return text.str();
}

}  // namespace

std::vector<ShareNotificationReactionGroup> ShareNotificationItem::reactionGroups(
    const std::optional<std::string>& currentAccountId) const {
  // Indexed by the enum's value, which matches allReactionEmoji's order because both list the
  // enumerators as declared.
  std::array<int, allReactionEmoji.size()> counts{};
  std::array<bool, allReactionEmoji.size()> reacted{};
  if (reactions) {
    for (const ShareNotificationReaction& reaction : *reactions) {
      const auto index = static_cast<std::size_t>(reaction.emoji);
      ++counts[index];
      // Once true, a slot stays true; with no account id, none is set.
      reacted[index] = reacted[index] || (currentAccountId && *currentAccountId == reaction.userId);
    }
  }
  std::vector<ShareNotificationReactionGroup> groups;
  for (std::size_t index = 0; index < allReactionEmoji.size(); ++index) {
    // Emoji nobody used are left out, and groups follow display order, not reaction order. For
    // account A, reactions heart by A, thumbsUp by B and heart by C give thumbsUp 1 not reacted,
    // then heart 2 reacted.
    if (counts[index] == 0) continue;
    groups.push_back({.emoji = allReactionEmoji[index], .count = counts[index], .hasUserReacted = reacted[index]});
  }
  return groups;
}

bool ShareNotificationItem::hasReaction(ReactionEmoji emoji, const std::optional<std::string>& userId) const {
  // No user or no reaction list means no reaction.
  if (!userId || !reactions) return false;
  for (const ShareNotificationReaction& reaction : *reactions) {
    if (reaction.userId == *userId && reaction.emoji == emoji) return true;
  }
  return false;
}

std::optional<system_clock::time_point> ShareNotificationItem::parseTimestamp(std::string_view text) {
  // The service always names the zone, as "Z" or "+HH:MM"; the shared reader also takes none,
  // "+HHMM" and "+HH", which are not internet date-times.
  const auto isDigit = [&](std::size_t at) { return text[at] >= '0' && text[at] <= '9'; };
  const std::size_t size = text.size();
  // Example: "...T10:00:00+05:30" ends in six characters that match sign, two digits, colon, two
  // digits, while "+0530" does not. The size checks guard every index.
  const bool zoneNamed = (size > 0 && text.back() == 'Z') ||
                         (size >= 6 && (text[size - 6] == '+' || text[size - 6] == '-') && isDigit(size - 5) &&
                          isDigit(size - 4) && text[size - 3] == ':' && isDigit(size - 2) && isDigit(size - 1));
  if (!zoneNamed) return std::nullopt;
  const auto date = helpers::Date::fromISO8601(text);
  if (!date) return std::nullopt;
  // The system clock counts nanoseconds, which reach only the years 1678 to 2261.
  constexpr auto earliest = time_point_cast<microseconds>(system_clock::time_point::min());
  constexpr auto latest = time_point_cast<microseconds>(system_clock::time_point::max());
  // Out-of-range instants give null rather than overflowing the cast below.
  if (date->time < earliest || date->time > latest) return std::nullopt;
  return time_point_cast<system_clock::duration>(date->time);
}

std::optional<std::string> ShareNotificationItem::relativeTimeText(const std::optional<std::string>& timestamp,
                                                                   system_clock::time_point now) {
  return relativeTimeText(timestamp, now, userLocale());
}

std::optional<std::string> ShareNotificationItem::relativeTimeText(const std::optional<std::string>& timestamp,
                                                                   system_clock::time_point now,
                                                                   const std::locale& locale) {
  if (!timestamp) return std::nullopt;
  const auto instant = parseTimestamp(*timestamp);
  if (!instant) return std::nullopt;
  // In microseconds, the instant's own precision: the clock's nanoseconds span only 292 years
  // either way, so a date of the 1700s, which the clock holds, would overflow the difference.
  // duration_cast truncates toward zero, so a fraction of a second in the future is 0.
  const auto difference = time_point_cast<microseconds>(now) - time_point_cast<microseconds>(*instant);
  // A future instant gives a negative count, and so "just now". Thresholds: 59 s is "just now",
  // 3599 s "59m ago", 3600 s "1h ago", 90000 s "1d ago", and 604800 s or more the month and day.
  const std::int64_t elapsed = duration_cast<seconds>(difference).count();
  if (elapsed <= 59) return "just now";
  if (elapsed < 3600) return std::to_string(elapsed / 60) + "m ago";
  if (elapsed < 86400) return std::to_string(elapsed / 3600) + "h ago";
  if (elapsed < 604800) return std::to_string(elapsed / 86400) + "d ago";
  return monthAndDay(*instant, locale);
}

void from_json(const nlohmann::json& json, ShareNotificationItem& record) {
  const RecordReader reader(json);
  // Only id, title and createdAt are required; the rest may be absent.
  record = ShareNotificationItem{
      .id = reader.required<std::string>("id"),
      .title = reader.required<std::string>("title"),
      .body = reader.optional<std::string>("body"),
      .message = reader.optional<std::string>("message"),
      .resourceUrl = reader.optional<std::string>("resourceUrl"),
      .readAt = reader.optional<std::string>("readAt"),
      .createdAt = reader.required<std::string>("createdAt"),
      .actor = reader.optional<ShareNotificationPerson>("actor"),
      .target = reader.optional<ShareNotificationPerson>("target"),
      .reactions = reader.optional<std::vector<ShareNotificationReaction>>("reactions"),
  };
}

void to_json(nlohmann::json& json, const ShareNotificationItem& record) {
  // Absent optional fields are left out rather than written as null.
  json = nlohmann::json::object();
  json["id"] = record.id;
  json["title"] = record.title;
  if (record.body) json["body"] = *record.body;
  if (record.message) json["message"] = *record.message;
  if (record.resourceUrl) json["resourceUrl"] = *record.resourceUrl;
  if (record.readAt) json["readAt"] = *record.readAt;
  json["createdAt"] = record.createdAt;
  if (record.actor) json["actor"] = *record.actor;
  if (record.target) json["target"] = *record.target;
  if (record.reactions) json["reactions"] = *record.reactions;
}

}  // namespace pelk
