#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>
#include <variant>

namespace pelk::core {

// One argument of a log message, reduced to what rendering needs. A string argument is held as
// a view, so a LogArgument lives only as long as the logging call that made it.
using LogArgument = std::variant<std::string_view, std::int64_t, std::uint64_t, double>;

// What a type passed to the logger looks like to the format check in LogFormat.h.
enum class LogArgumentClass { unsupported, string, boolean, signedInteger, unsignedInteger, floating };

struct LogArgumentShape {
  LogArgumentClass kind;
  std::size_t size;
};

template <class T>
consteval LogArgumentShape logArgumentShape() {
  using D = std::decay_t<T>;
  if constexpr (std::is_same_v<D, bool>) {
    return {LogArgumentClass::boolean, sizeof(D)};
  } else if constexpr (std::is_same_v<D, char> || std::is_same_v<D, wchar_t> || std::is_same_v<D, char8_t> ||
                       std::is_same_v<D, char16_t> || std::is_same_v<D, char32_t>) {
    // A lone character is more likely a mistake than a number; make the caller say which it is.
    return {LogArgumentClass::unsupported, sizeof(D)};
  } else if constexpr (std::is_integral_v<D> && std::is_signed_v<D>) {
    return {LogArgumentClass::signedInteger, sizeof(D)};
  } else if constexpr (std::is_integral_v<D>) {
    return {LogArgumentClass::unsignedInteger, sizeof(D)};
  } else if constexpr (std::is_same_v<D, float> || std::is_same_v<D, double>) {
    return {LogArgumentClass::floating, sizeof(D)};
  } else if constexpr (std::is_convertible_v<const D&, std::string_view>) {
    return {LogArgumentClass::string, 0};
  } else {
    return {LogArgumentClass::unsupported, 0};
  }
}

// Only called for types whose shape is supported (the format check rejects the others first).
template <class T>
LogArgument makeLogArgument(const T& value) {
  using D = std::decay_t<T>;
  constexpr LogArgumentClass kind = logArgumentShape<T>().kind;
  if constexpr (kind == LogArgumentClass::boolean) {
    return std::int64_t{value ? 1 : 0};
  } else if constexpr (kind == LogArgumentClass::signedInteger) {
    return static_cast<std::int64_t>(value);
  } else if constexpr (kind == LogArgumentClass::unsignedInteger) {
    return static_cast<std::uint64_t>(value);
  } else if constexpr (kind == LogArgumentClass::floating) {
    return static_cast<double>(value);
  } else if constexpr (std::is_pointer_v<D>) {
    const char* pointer = value;
    return pointer ? std::string_view(pointer) : std::string_view("(null)");
  } else {
    static_assert(kind == LogArgumentClass::string, "this type cannot be logged");
    return std::string_view(value);
  }
}

}  // namespace pelk::core
