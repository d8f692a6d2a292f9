/*
 * Turns a checked format and its type-erased arguments into the text a log shows. renderLogMessage
 * copies literal text and reads each conversion with parseLogConversion, the same reader the
 * compile-time check uses. Each argument conversion takes the next argument in order, and isShown
 * decides whether appendArgument writes it or the private mark replaces it.
 */
#include "Platform/Core/LogFormat.h"

#include <charconv>
#include <cstdio>

namespace pelk::core {
namespace {

constexpr std::string_view privateMark = "<private>";

void appendArgument(std::string& out, const LogArgument& argument) {
  char buffer[64];
  if (const auto* text = std::get_if<std::string_view>(&argument)) {
    out += *text;
  } else if (const auto* integer = std::get_if<std::int64_t>(&argument)) {
    // 64 bytes hold any 64-bit integer in decimal (at most 20 characters), so to_chars cannot fail
    // here and its end pointer bounds the append.
    out.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, *integer).ptr);
  } else if (const auto* natural = std::get_if<std::uint64_t>(&argument)) {
    out.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, *natural).ptr);
  } else {
    // printf's "%f" (six decimals, "inf", "nan") is the text readers of these logs expect.
    const int length = std::snprintf(buffer, sizeof buffer, "%f", std::get<double>(argument));
    // Large values overflow the buffer: 1e300 under "%f" is 301 digits plus ".000000".
    // std::to_string formats doubles as "%f" too, without a fixed buffer.
    if (length > 0 && static_cast<std::size_t>(length) < sizeof buffer) {
      out.append(buffer, static_cast<std::size_t>(length));
    } else {
      out += std::to_string(std::get<double>(argument));
    }
  }
}

bool isShown(const detail::LogConversion& conversion, bool showPrivate) {
  switch (conversion.privacy) {
    case LogPrivacy::isPublic:
      return true;
    case LogPrivacy::isPrivate:
      return showPrivate;
    case LogPrivacy::unmarked:
      break;
  }
  // Unmarked conversions show numbers and hide text unless showPrivate is set.
  return showPrivate || conversion.kind != detail::LogConversionKind::string;
}

}  // namespace

std::string renderLogMessage(std::string_view format, std::span<const LogArgument> arguments, bool showPrivate) {
  std::string out;
  out.reserve(format.size() + 16 * arguments.size());
  std::size_t next = 0;
  std::size_t at = 0;
  while (at < format.size()) {
    const std::size_t percent = format.find('%', at);
    // When no '%' is left, percent is npos and substr clamps the length, so the rest of the format
    // is copied before the loop ends.
    out.append(format.substr(at, percent - at));
    if (percent == std::string_view::npos) break;
    const detail::LogConversion conversion = detail::parseLogConversion(format, percent);
    // Formats are checked at compile time; anything unreadable here is copied as it stands.
    if (conversion.kind == detail::LogConversionKind::invalid) {
      out += '%';
      at = percent + 1;
      continue;
    }
    at = percent + conversion.length;
    if (conversion.kind == detail::LogConversionKind::percent) {
      out += '%';
    } else if (next >= arguments.size()) {
      // More conversions than arguments: the conversion text, such as "%{public}s", is copied
      // unchanged.
      out.append(format.substr(percent, conversion.length));
    } else if (isShown(conversion, showPrivate)) {
      appendArgument(out, arguments[next++]);
    } else {
      out += privateMark;
      // A hidden argument is still consumed, so the arguments after it stay matched to their
      // conversions.
      ++next;
    }
  }
  return out;
}

}  // namespace pelk::core
