#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "Platform/Core/LogArgument.h"

namespace pelk::core {

// The printf-style conversions the logger knows: "%s" and "%@" (text), "%d"/"%i" (int),
// "%ld", "%lld" (signed), "%u", "%lu", "%llu" (unsigned), "%f" (floating point) and "%%".
// A conversion may carry a privacy mark, as in "%{public}s" or "%{private}d". Unmarked text is
// private (shown as "<private>"), unmarked numbers are public; the developer switch in Logger
// shows everything.
enum class LogPrivacy { unmarked, isPublic, isPrivate };

namespace detail {

enum class LogConversionKind { invalid, percent, string, signedInteger, unsignedInteger, floating };

struct LogConversion {
  LogConversionKind kind = LogConversionKind::invalid;
  LogPrivacy privacy = LogPrivacy::unmarked;
  std::size_t width = 0;   // bytes an integer conversion holds
  std::size_t length = 0;  // characters from the '%' to the end of the conversion
};

// Reads the conversion that starts at format[start] (a '%'). Used by the compile-time check and
// by rendering, so both read formats alike.
constexpr LogConversion parseLogConversion(std::string_view format, std::size_t start) {
  LogConversion result;
  std::size_t at = start + 1;
  auto rest = [&] { return format.substr(at); };
  if (rest().starts_with("%")) return {LogConversionKind::percent, LogPrivacy::unmarked, 0, 2};
  if (rest().starts_with("{public}")) {
    result.privacy = LogPrivacy::isPublic;
    at += 8;
  } else if (rest().starts_with("{private}")) {
    result.privacy = LogPrivacy::isPrivate;
    at += 9;
  }
  std::size_t longs = 0;
  while (longs < 2 && rest().starts_with("l")) {
    ++longs;
    ++at;
  }
  if (at >= format.size()) return {};
  const char conversion = format[at++];
  result.length = at - start;
  switch (conversion) {
    case 'd':
    case 'i':
      result.kind = LogConversionKind::signedInteger;
      break;
    case 'u':
      result.kind = LogConversionKind::unsignedInteger;
      break;
    case 's':
    case '@':
      if (longs != 0) return {};
      result.kind = LogConversionKind::string;
      return result;
    case 'f':
      if (longs != 0) return {};
      result.kind = LogConversionKind::floating;
      return result;
    default:
      return {};
  }
  result.width = longs == 0 ? sizeof(int) : longs == 1 ? sizeof(long) : sizeof(long long);
  return result;
}

// An argument fits when rendering it by its own type loses nothing the conversion promises:
// narrower integers widen, but a 64-bit value never goes into "%d" and a signed one never into
// "%u" (it would have printed as a huge number).
constexpr bool logArgumentFits(const LogConversion& conversion, LogArgumentShape shape) {
  switch (conversion.kind) {
    case LogConversionKind::string:
      return shape.kind == LogArgumentClass::string;
    case LogConversionKind::signedInteger:
      return shape.kind == LogArgumentClass::boolean ||
             (shape.kind == LogArgumentClass::signedInteger && shape.size <= conversion.width) ||
             (shape.kind == LogArgumentClass::unsignedInteger && shape.size < conversion.width);
    case LogConversionKind::unsignedInteger:
      return shape.kind == LogArgumentClass::unsignedInteger && shape.size <= conversion.width;
    case LogConversionKind::floating:
      return shape.kind == LogArgumentClass::floating;
    default:
      return false;
  }
}

enum class LogFormatProblem { none, unknownConversion, tooFewArguments, tooManyArguments, argumentMismatch };

template <class... Args>
constexpr LogFormatProblem checkLogFormat(std::string_view format) {
  constexpr std::array<LogArgumentShape, sizeof...(Args)> shapes{logArgumentShape<Args>()...};
  std::size_t next = 0;
  for (std::size_t at = 0; at < format.size(); ++at) {
    if (format[at] != '%') continue;
    const LogConversion conversion = parseLogConversion(format, at);
    if (conversion.kind == LogConversionKind::invalid) return LogFormatProblem::unknownConversion;
    at += conversion.length - 1;
    if (conversion.kind == LogConversionKind::percent) continue;
    if (next == shapes.size()) return LogFormatProblem::tooFewArguments;
    if (!logArgumentFits(conversion, shapes[next++])) return LogFormatProblem::argumentMismatch;
  }
  return next == shapes.size() ? LogFormatProblem::none : LogFormatProblem::tooManyArguments;
}

// Never defined: calling one during constant evaluation is what turns a bad format into a
// compile error, and the function's name is what the compiler shows.
void logFormatHasAnUnknownConversion();
void logFormatHasMoreConversionsThanArguments();
void logFormatHasFewerConversionsThanArguments();
void logFormatArgumentDoesNotMatchItsConversion();

}  // namespace detail

// A format string checked against the argument types at compile time; the logger's methods
// take it as `LogFormat<Args...>` so that every call site is checked.
template <class... Args>
class BasicLogFormat {
 public:
  template <class S>
    requires std::convertible_to<const S&, std::string_view>
  consteval BasicLogFormat(const S& text) : text_(text) {
    switch (detail::checkLogFormat<Args...>(text_)) {
      case detail::LogFormatProblem::none:
        break;
      case detail::LogFormatProblem::unknownConversion:
        detail::logFormatHasAnUnknownConversion();
        break;
      case detail::LogFormatProblem::tooFewArguments:
        detail::logFormatHasMoreConversionsThanArguments();
        break;
      case detail::LogFormatProblem::tooManyArguments:
        detail::logFormatHasFewerConversionsThanArguments();
        break;
      case detail::LogFormatProblem::argumentMismatch:
        detail::logFormatArgumentDoesNotMatchItsConversion();
        break;
    }
  }

  constexpr std::string_view text() const noexcept { return text_; }

 private:
  std::string_view text_;
};

template <class... Args>
using LogFormat = BasicLogFormat<std::type_identity_t<Args>...>;

// The message as it is shown: conversions replaced by their arguments, with private ones
// replaced by "<private>" unless `showPrivate`.
std::string renderLogMessage(std::string_view format, std::span<const LogArgument> arguments, bool showPrivate);

}  // namespace pelk::core
