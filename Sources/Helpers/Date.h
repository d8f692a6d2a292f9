#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace pelk::helpers {

// A point in time as the library's JSON coders write it: ISO 8601 text in UTC without a zone
// designator, with milliseconds ("2024-05-01T12:30:45.123"). nlohmann's serialisers have no
// coder to carry a date strategy, so the strategy belongs to this type: every Date is coded so.
struct Date {
  // Microseconds, not the system clock's nanoseconds: a nanosecond count spans only the years
  // 1678 to 2261, and dates such as 9999-12-31 (a common "never") must still read and write.
  using TimePoint = std::chrono::sys_time<std::chrono::microseconds>;

  TimePoint time;

  // "yyyy-MM-dd'T'HH:mm:ss.SSS" in UTC; the time is cut (not rounded) to the millisecond.
  std::string iso8601String() const;

  // Reads year-month-day "T" hours:minutes:seconds, with or without a fraction, in UTC.
  // A trailing "Z" or numeric offset ("+02:00", "-0130") is accepted and applied. Nothing for
  // any other text, for a field out of its range (month 13, 31 April, hour 24), or for an offset
  // that moves the time out of the years 0000 to 9999. Digits beyond the microsecond are cut.
  static std::optional<Date> fromISO8601(std::string_view text);

  friend bool operator==(const Date&, const Date&) = default;
  friend auto operator<=>(const Date&, const Date&) = default;
};

// Throws core::DecodingError (data corrupted, "Invalid date format: " and the text as
// received) for text that is not such a date.
void to_json(nlohmann::json& json, const Date& date);
void from_json(const nlohmann::json& json, Date& date);

}  // namespace pelk::helpers
