/*
 * Writes and reads the ISO 8601 text that Date's JSON coders use. A fixed-width parser checks each
 * field's digits and separators in order, applies an optional zone offset, checks every range and
 * builds a microsecond time point. iso8601String formats the time, floored to the millisecond,
 * back out. to_json and from_json wrap the two, and turn a value that is not a string, or text
 * that does not parse, into core::DecodingError.
 */
#include "Sources/Helpers/Date.h"

#include <cstdint>
#include <cstdio>

#include "Platform/Core/DecodingError.h"

namespace pelk::helpers {

namespace {

using namespace std::chrono;

// Reads exactly `count` decimal digits at `at`, advancing it.
std::optional<int> digits(std::string_view text, std::size_t& at, std::size_t count) {
  // Fails without moving `at` when fewer than `count` characters remain or any of them is not a
  // digit; a sign or space is never a digit, so "2024" reads 2024 but "+024" fails.
  if (text.size() - at < count) return std::nullopt;
  int value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = text[at + i];
    if (c < '0' || c > '9') return std::nullopt;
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

// A trailing zone designator: "Z", "+HH:MM", "+HHMM" or "+HH" (and "-"): its offset from UTC.
std::optional<minutes> zoneOffset(std::string_view text, std::size_t& at) {
  // Text that ends before any designator counts as UTC.
  if (at == text.size()) return minutes{0};
  if (text[at] == 'Z') {
    ++at;
    return minutes{0};
  }
  if (text[at] != '+' && text[at] != '-') return std::nullopt;
  const int sign = text[at] == '-' ? -1 : 1;
  ++at;
  auto hours = digits(text, at, 2);
  if (!hours || *hours > 23) return std::nullopt;
  int mins = 0;
  // Minutes are read only when text follows the hours, so "+05" alone is five hours; the colon is
  // optional, so "+0530" and "+05:30" both give 330 minutes.
  if (at < text.size()) {
    expect(text, at, ':');
    auto read = digits(text, at, 2);
    if (!read || *read > 59) return std::nullopt;
    mins = *read;
  }
  // The sign covers the whole offset: "-01:30" gives -90 minutes.
  return minutes{sign * (*hours * 60 + mins)};
}

}  // namespace

std::string Date::iso8601String() const {
  // Flooring rather than truncating keeps times before 1970 right: 500 µs before the epoch becomes
  // -1 ms, falls in day 1969-12-31 and prints 23:59:59.999.
  const auto milliseconds = floor<std::chrono::milliseconds>(time);
  const auto day = floor<days>(milliseconds);
  const year_month_day date{day};
  const hh_mm_ss clock{milliseconds - day};
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03d", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()), static_cast<int>(clock.subseconds().count()));
  return text;
}

std::optional<Date> Date::fromISO8601(std::string_view text) {
  std::size_t at = 0;
  const auto y = digits(text, at, 4);
  if (!y || !expect(text, at, '-')) return std::nullopt;
  const auto mo = digits(text, at, 2);
  if (!mo || !expect(text, at, '-')) return std::nullopt;
  const auto d = digits(text, at, 2);
  if (!d || !expect(text, at, 'T')) return std::nullopt;
  const auto h = digits(text, at, 2);
  if (!h || !expect(text, at, ':')) return std::nullopt;
  const auto mi = digits(text, at, 2);
  if (!mi || !expect(text, at, ':')) return std::nullopt;
  const auto s = digits(text, at, 2);
  if (!s) return std::nullopt;

  nanoseconds fraction{0};
  if (at < text.size() && text[at] == '.') {
    ++at;
    const std::size_t start = at;
    // Each digit adds its weight in nanoseconds, starting at a tenth of a second; after the ninth
    // digit the scale is 0, so later digits are consumed but add nothing. ".1234567" gives
    // 123,456,700 ns, cut to 123,456 µs at the end.
    std::int64_t scale = 100'000'000;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      fraction += nanoseconds{(text[at] - '0') * scale};
      scale /= 10;
      ++at;
    }
    // A dot must be followed by at least one digit.
    if (at == start) return std::nullopt;
  }
  const auto offset = zoneOffset(text, at);
  // Any character left after the zone, such as a trailing space, rejects the whole text.
  if (!offset || at != text.size()) return std::nullopt;

  const year_month_day date{year{*y}, month{static_cast<unsigned>(*mo)}, day{static_cast<unsigned>(*d)}};
  // date.ok() catches impossible days such as 2023-02-29; seconds stop at 59, so a leap second
  // "23:59:60" is refused.
  if (!date.ok() || *h > 23 || *mi > 59 || *s > 59) return std::nullopt;
  // Subtracting the offset turns local time into UTC: "12:00:00+02:00" gives 10:00:00.
  const sys_seconds whole = sys_days{date} + hours{*h} + minutes{*mi} + seconds{*s} - *offset;
  // An offset can carry the time into a year that no four-digit text can write back.
  if (whole < sys_days{year{0} / January / 1} || whole >= sys_days{year{10000} / January / 1}) return std::nullopt;
  return Date{whole + duration_cast<microseconds>(fraction)};
}

void to_json(nlohmann::json& json, const Date& date) { json = date.iso8601String(); }

void from_json(const nlohmann::json& json, Date& date) {
  if (!json.is_string()) {
    // The message names the JSON type found, for example "Expected to decode String but found
    // number instead."
    throw core::DecodingError(core::DecodingError::Kind::typeMismatch, {},
                              "Expected to decode String but found " + std::string(json.type_name()) + " instead.");
  }
  const auto& text = json.get_ref<const std::string&>();
  auto parsed = Date::fromISO8601(text);
  if (!parsed) throw core::DecodingError::dataCorrupted({}, "Invalid date format: " + text);
  date = *parsed;
}

}  // namespace pelk::helpers
