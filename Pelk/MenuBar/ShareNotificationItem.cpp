#include "Pelk/MenuBar/ShareNotificationItem.h"

#include <array>
#include <ctime>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>

#include "Pelk/Core/RecordReader.h"

namespace pelk {

namespace {

using namespace std::chrono;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads exactly `count` digits at `at`, moving past them.
std::optional<int> digits(std::string_view text, std::size_t& at, std::size_t count) {
  if (at + count > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t index = 0; index < count; ++index) {
    const char c = text[at + index];
    if (!isDigit(c)) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  at += count;
  return value;
}

bool expect(std::string_view text, std::size_t& at, char c) {
  if (at >= text.size() || text[at] != c) return false;
  ++at;
  return true;
}

// "YYYY-MM-DDTHH:MM:SS" + (fraction when `withFraction`) + ("Z" | "+HH:MM" | "-HH:MM"), all of it.
std::optional<system_clock::time_point> parseInternetDateTime(std::string_view text, bool withFraction) {
  std::size_t at = 0;
  const auto year = digits(text, at, 4);
  if (!year || !expect(text, at, '-')) return std::nullopt;
  const auto month = digits(text, at, 2);
  if (!month || !expect(text, at, '-')) return std::nullopt;
  const auto day = digits(text, at, 2);
  if (!day || !expect(text, at, 'T')) return std::nullopt;
  const auto hour = digits(text, at, 2);
  if (!hour || !expect(text, at, ':')) return std::nullopt;
  const auto minute = digits(text, at, 2);
  if (!minute || !expect(text, at, ':')) return std::nullopt;
  const auto second = digits(text, at, 2);
  if (!second) return std::nullopt;

  nanoseconds fraction{0};
  if (withFraction) {
    if (!expect(text, at, '.')) return std::nullopt;
    const std::size_t start = at;
    std::int64_t scale = 100'000'000;
    while (at < text.size() && isDigit(text[at])) {
      fraction += nanoseconds((text[at] - '0') * scale);
      scale /= 10;
      ++at;
    }
    if (at == start) return std::nullopt;
  }

  minutes offset{0};
  if (expect(text, at, 'Z')) {
  } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    const int sign = text[at] == '+' ? 1 : -1;
    ++at;
    const auto offsetHours = digits(text, at, 2);
    if (!offsetHours || !expect(text, at, ':')) return std::nullopt;
    const auto offsetMinutes = digits(text, at, 2);
    if (!offsetMinutes || *offsetHours > 23 || *offsetMinutes > 59) return std::nullopt;
    offset = minutes(sign * (*offsetHours * 60 + *offsetMinutes));
  } else {
    return std::nullopt;
  }
  if (at != text.size()) return std::nullopt;

  const year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                            std::chrono::day(static_cast<unsigned>(*day))};
  if (!date.ok() || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
  const sys_seconds instant = sys_days(date) + hours(*hour) + minutes(*minute) + seconds(*second) - offset;
  // The clock's nanoseconds span only the years 1678 to 2261: an instant beyond would wrap around
  // into an unrelated date.
  if (instant < floor<seconds>(system_clock::time_point::min()) + seconds(1) ||
      instant >= floor<seconds>(system_clock::time_point::max())) {
    return std::nullopt;
  }
  return time_point_cast<system_clock::duration>(instant) + duration_cast<system_clock::duration>(fraction);
}

// The user's locale, read once; a broken locale environment falls back to the classic one.
const std::locale& userLocale() {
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
  localtime_r(&time, &local);
  std::ostringstream text;
  text.imbue(locale);
  const auto& facet = std::use_facet<std::time_put<char>>(locale);
  facet.put(std::ostreambuf_iterator<char>(text), text, ' ', &local, 'b');
  text << ' ' << local.tm_mday;
  return text.str();
}

}  // namespace

std::vector<ShareNotificationReactionGroup> ShareNotificationItem::reactionGroups(
    const std::optional<std::string>& currentAccountId) const {
  std::array<int, allReactionEmoji.size()> counts{};
  std::array<bool, allReactionEmoji.size()> reacted{};
  if (reactions) {
    for (const ShareNotificationReaction& reaction : *reactions) {
      const auto index = static_cast<std::size_t>(reaction.emoji);
      ++counts[index];
      reacted[index] = reacted[index] || (currentAccountId && *currentAccountId == reaction.userId);
    }
  }
  std::vector<ShareNotificationReactionGroup> groups;
  for (std::size_t index = 0; index < allReactionEmoji.size(); ++index) {
    if (counts[index] == 0) continue;
    groups.push_back({.emoji = allReactionEmoji[index], .count = counts[index], .hasUserReacted = reacted[index]});
  }
  return groups;
}

bool ShareNotificationItem::hasReaction(ReactionEmoji emoji, const std::optional<std::string>& userId) const {
  if (!userId || !reactions) return false;
  for (const ShareNotificationReaction& reaction : *reactions) {
    if (reaction.userId == *userId && reaction.emoji == emoji) return true;
  }
  return false;
}

std::optional<system_clock::time_point> ShareNotificationItem::parseTimestamp(std::string_view text) {
  if (auto instant = parseInternetDateTime(text, true)) return instant;
  return parseInternetDateTime(text, false);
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
  // duration_cast truncates toward zero, so a fraction of a second in the future is 0.
  const std::int64_t elapsed = duration_cast<seconds>(now - *instant).count();
  if (elapsed <= 59) return "just now";
  if (elapsed < 3600) return std::to_string(elapsed / 60) + "m ago";
  if (elapsed < 86400) return std::to_string(elapsed / 3600) + "h ago";
  if (elapsed < 604800) return std::to_string(elapsed / 86400) + "d ago";
  return monthAndDay(*instant, locale);
}

void from_json(const nlohmann::json& json, ShareNotificationItem& record) {
  const RecordReader reader(json);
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
