/*
 * Turns typed values into the bare text a postgres-change row filter carries, and joins a column,
 * an operator and that text into one filter string. Each value constructor fixes its text once.
 * The comparison factories all go through render, which writes "column=op.value"; in writes
 * "column=in.(a,b)" with the values separated by commas. No step escapes or quotes anything, so a
 * value's text lands in the filter exactly as it was built.
 */
#include "Sources/Realtime/RealtimePostgresFilter.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace pelk::realtime {

// Plain decimal with a leading minus and no grouping: -42 gives "-42".
RealtimePostgresFilterValue::RealtimePostgresFilterValue(std::int64_t value) : rawValue_(std::to_string(value)) {}

RealtimePostgresFilterValue::RealtimePostgresFilterValue(double value) {
  char buffer[64];
  // Plain digits between 1e-4 and 1e16, an exponent outside, so 100000.0 stays readable as
  // written rather than becoming 1e+05.
  const double magnitude = std::fabs(value);
  // Zero counts as plain so that it prints in fixed form rather than as an exponent. Example: 1e-5
  // falls below 1e-4 and prints in scientific form as "1e-05".
  const bool plain = magnitude == 0 || (magnitude >= 1e-4 && magnitude < 1e16);
  // Without a precision argument, to_chars writes the shortest digits that read back as the same
  // double.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value,
                                    plain ? std::chars_format::fixed : std::chars_format::scientific);
  // result.ptr marks the end of what was written. Example: 3.0 prints as "3" and then gets ".0"
  // below. Infinity and NaN print without "." or "e" but are left as they are.
  rawValue_.assign(buffer, result.ptr);
  // A whole number would print as an integer, which the column would compare differently.
  if (std::isfinite(value) && rawValue_.find_first_of(".e") == std::string::npos) rawValue_ += ".0";
}

RealtimePostgresFilterValue::RealtimePostgresFilterValue(bool value) : rawValue_(value ? "true" : "false") {}

RealtimePostgresFilterValue::RealtimePostgresFilterValue(const helpers::Date& date)
    : rawValue_(date.iso8601String() + "Z") {}

RealtimePostgresFilterValue::RealtimePostgresFilterValue(const core::UUID& uuid) : rawValue_(uuid.uuidString()) {}

namespace {

// Takes the column by value and appends to it, so the moved-in string becomes the result: eq("id",
// 5) gives "id=eq.5".
std::string render(std::string column, std::string_view op, const RealtimePostgresFilterValue& value) {
  column += '=';
  column += op;
  column += '.';
  column += value.rawValue();
  return column;
}

}  // namespace

RealtimePostgresFilter RealtimePostgresFilter::eq(std::string column, const RealtimePostgresFilterValue& value) {
  return RealtimePostgresFilter(render(std::move(column), "eq", value));
}
RealtimePostgresFilter RealtimePostgresFilter::neq(std::string column, const RealtimePostgresFilterValue& value) {
  return RealtimePostgresFilter(render(std::move(column), "neq", value));
}
RealtimePostgresFilter RealtimePostgresFilter::gt(std::string column, const RealtimePostgresFilterValue& value) {
  return RealtimePostgresFilter(render(std::move(column), "gt", value));
}
RealtimePostgresFilter RealtimePostgresFilter::gte(std::string column, const RealtimePostgresFilterValue& value) {
  return RealtimePostgresFilter(render(std::move(column), "gte", value));
}
RealtimePostgresFilter RealtimePostgresFilter::lt(std::string column, const RealtimePostgresFilterValue& value) {
  return RealtimePostgresFilter(render(std::move(column), "lt", value));
}
RealtimePostgresFilter RealtimePostgresFilter::lte(std::string column, const RealtimePostgresFilterValue& value) {
  return RealtimePostgresFilter(render(std::move(column), "lte", value));
}

// No quoting is added: in("id", {1, 2}) gives "id=in.(1,2)".
RealtimePostgresFilter RealtimePostgresFilter::in(std::string column,
                                                  const std::vector<RealtimePostgresFilterValue>& values) {
  column += "=in.(";
  for (std::size_t index = 0; index < values.size(); ++index) {
    if (index > 0) column += ',';
    column += values[index].rawValue();
  }
  column += ')';
  return RealtimePostgresFilter(std::move(column));
}

}  // namespace pelk::realtime
