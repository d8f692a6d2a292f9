#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "Platform/Core/UUID.h"
#include "Sources/Helpers/Date.h"

namespace pelk::realtime {

// One value of a row filter, held as the text the server reads. Nothing is escaped or quoted:
// a value holding "," or ")" goes into the filter as it is.
class RealtimePostgresFilterValue {
 public:
  // The text itself.
  RealtimePostgresFilterValue(std::string text) : rawValue_(std::move(text)) {}
  RealtimePostgresFilterValue(std::string_view text) : rawValue_(text) {}
  RealtimePostgresFilterValue(const char* text) : rawValue_(text) {}
  // Decimal.
  RealtimePostgresFilterValue(std::int64_t value);
  template <class I>
    requires(std::is_integral_v<I> && std::is_signed_v<I> && !std::is_same_v<I, std::int64_t>)
  RealtimePostgresFilterValue(I value) : RealtimePostgresFilterValue(static_cast<std::int64_t>(value)) {}
  // The shortest text that reads back as the same double, always with a fraction or an
  // exponent: 1.5, 1.0, 1e-05.
  RealtimePostgresFilterValue(double value);
  // "true" or "false".
  RealtimePostgresFilterValue(bool value);
  // ISO 8601 in UTC with milliseconds and "Z": 2024-01-02T03:04:05.678Z.
  RealtimePostgresFilterValue(const helpers::Date& date);
  // Upper case with hyphens, the platform's UUID text.
  RealtimePostgresFilterValue(const core::UUID& uuid);

  const std::string& rawValue() const noexcept { return rawValue_; }

 private:
  std::string rawValue_;
};

// A row filter narrowing a postgres-change binding; `value()` is what goes into the binding's
// "filter".
class RealtimePostgresFilter {
 public:
  static RealtimePostgresFilter eq(std::string column, const RealtimePostgresFilterValue& value);
  static RealtimePostgresFilter neq(std::string column, const RealtimePostgresFilterValue& value);
  static RealtimePostgresFilter gt(std::string column, const RealtimePostgresFilterValue& value);
  static RealtimePostgresFilter gte(std::string column, const RealtimePostgresFilterValue& value);
  static RealtimePostgresFilter lt(std::string column, const RealtimePostgresFilterValue& value);
  static RealtimePostgresFilter lte(std::string column, const RealtimePostgresFilterValue& value);
  // "column=in.(a,b,c)"; no values gives "column=in.()".
  static RealtimePostgresFilter in(std::string column, const std::vector<RealtimePostgresFilterValue>& values);

  const std::string& value() const noexcept { return value_; }

  friend bool operator==(const RealtimePostgresFilter&, const RealtimePostgresFilter&) = default;

 private:
  explicit RealtimePostgresFilter(std::string value) : value_(std::move(value)) {}

  std::string value_;
};

}  // namespace pelk::realtime
