/*
 * Checks Date's ISO 8601 text coding in both directions. fromISO8601 reads date-time text with an
 * optional fraction and offset, and returns an empty optional for anything else. Decoding a Date
 * from an AnyJSON string refuses the same texts by throwing a dataCorrupted DecodingError that
 * names the text. iso8601String writes UTC with exactly three fraction digits. Each case list is
 * looped under SCOPED_TRACE so that a failure names its text.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "Platform/Core/DecodingError.h"
#include "Sources/Helpers/AnyJSON.h"
#include "Sources/Helpers/Date.h"
#include "Tests/Sources/Helpers/AnyJSONPrinting.h"

namespace pelk::helpers {
namespace {

using namespace std::chrono;

// Adds an offset to the start of a day. A negative offset reaches back into the previous day, so
// the epoch day with -1ms is the last millisecond before it.
Date at(sys_days day, microseconds since) { return Date{day + since}; }

const sys_days may1 = sys_days{2024y / May / 1};

TEST(DateCoding, ReadsBothFormsInUTC) {
  // Offsets are subtracted to reach UTC: 12:30:45.123+02:00 becomes 10:30:45.123, and
  // 00:30:00-0130 becomes 02:00. Text without an offset is taken as UTC, and fractions of one to
  // six digits are read as written.
  const std::vector<std::pair<std::string, Date>> cases = {
      {"2024-05-01T12:30:45.123", at(may1, 12h + 30min + 45s + 123ms)},
      {"2024-05-01T12:30:45", at(may1, 12h + 30min + 45s)},
      {"2024-05-01T12:30:45.5", at(may1, 12h + 30min + 45s + 500ms)},
      {"2024-05-01T12:30:45.123456", at(may1, 12h + 30min + 45s + 123456us)},
      {"2024-05-01T12:30:45Z", at(may1, 12h + 30min + 45s)},
      {"2024-05-01T12:30:45.123+02:00", at(may1, 10h + 30min + 45s + 123ms)},
      {"2024-05-01T00:30:00-0130", at(may1, 2h)},
      {"2024-02-29T00:00:00", at(sys_days{2024y / February / 29}, 0s)},
      {"1969-12-31T23:59:59.999", at(sys_days{1970y / January / 1}, -1ms)},
      // Every four-digit year, the far ends of the calendar included.
      {"9999-12-31T23:59:59.999", at(sys_days{9999y / December / 31}, 23h + 59min + 59s + 999ms)},
      {"1000-01-01T00:00:00", at(sys_days{1000y / January / 1}, 0s)},
      {"0000-01-01T00:00:00", at(sys_days{0y / January / 1}, 0s)},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(Date::fromISO8601(text), expected);
  }
}

TEST(DateCoding, RefusesOtherTextWithTheTextInTheError) {
  const std::vector<std::string> texts = {
      "2024-05-01",           "2024-05-01 12:30:45",  "2024-5-01T12:30:45",   "2024-05-01T12:30",
      "2024-13-01T00:00:00",  "2024-04-31T00:00:00",  "2023-02-29T00:00:00",  "2024-05-01T24:00:00",
      "2024-05-01T12:60:00",  "2024-05-01T12:30:60",  "2024-05-01T12:30:45.", "2024-05-01T12:30:45.1x",
      "2024-05-01T12:30:45+25:00", "",               "x2024-05-01T12:30:45",
      // An offset that moves the time out of the four-digit years, where no text could say it.
      "9999-12-31T23:30:00-01:00", "0000-01-01T00:30:00+01:00",
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    EXPECT_EQ(Date::fromISO8601(text), std::nullopt);
    // Only a DecodingError is caught, so any other exception type also fails the test. A decode
    // that returns normally is reported through ADD_FAILURE.
    try {
      AnyJSON(text).decode<Date>();
      ADD_FAILURE() << "decoded";
    } catch (const core::DecodingError& error) {
      EXPECT_EQ(error.kind(), core::DecodingError::Kind::dataCorrupted);
      EXPECT_EQ(std::string(error.what()), "Invalid date format: " + text);
    }
  }
}

TEST(DateCoding, WritesMillisecondsInUTCAndRoundTripsToTheMillisecond) {
  // Writing truncates rather than rounds, so 123999 microseconds is written as .123, and a whole
  // second still gets .000. Years below 1000 are zero-padded to four digits.
  const std::vector<std::pair<Date, std::string>> cases = {
      {at(may1, 12h + 30min + 45s + 123ms), "2024-05-01T12:30:45.123"},
      {at(may1, 12h + 30min + 45s + 123999us), "2024-05-01T12:30:45.123"},
      {at(may1, 0s), "2024-05-01T00:00:00.000"},
      {at(sys_days{1970y / January / 1}, -1ms), "1969-12-31T23:59:59.999"},
      {at(sys_days{2262y / January / 1}, 0s), "2262-01-01T00:00:00.000"},
      {at(sys_days{9999y / December / 31}, 23h + 59min + 59s + 999ms), "9999-12-31T23:59:59.999"},
      {at(sys_days{1y / January / 1}, 0s), "0001-01-01T00:00:00.000"},
  };
  for (const auto& [date, text] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(date.iso8601String(), text);
    EXPECT_EQ(AnyJSON::from(date), AnyJSON(text));
    const Date again = AnyJSON::from(date).decode<Date>();
    // The round trip loses only what writing truncated, so the decoded time equals the original
    // floored to whole milliseconds.
    EXPECT_EQ(again.time, floor<milliseconds>(date.time));
  }
}

}  // namespace
}  // namespace pelk::helpers
