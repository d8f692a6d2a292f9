/*
 * Out-of-line helpers behind AnyHashableSendable's equality, hashing and text. Integer comparison
 * reads each boxed value through its type_info into a signed or unsigned maximum-width variant,
 * then compares the two by value. The text helpers format numbers, quote strings with escapes and
 * demangle type names.
 */
#include "Sources/ConcurrencyExtras/AnyHashableSendable.h"

#include <cxxabi.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <variant>

namespace pelk::concurrency_extras::detail {
namespace {

using Integer = std::variant<std::intmax_t, std::uintmax_t>;

// Tries one type. When `type` is exactly T, it stores the value in the signed or unsigned
// alternative and returns true, which ends the chain in integerValue.
template <class T>
bool read(const std::type_info& type, const void* address, std::optional<Integer>& out) {
  if (type != typeid(T)) return false;
  const T value = *static_cast<const T*>(address);
  if constexpr (std::is_signed_v<T>) {
    out = Integer(std::in_place_index<0>, value);
  } else {
    out = Integer(std::in_place_index<1>, value);
  }
  return true;
}

std::optional<Integer> integerValue(const std::type_info& type, const void* address) {
  std::optional<Integer> out;
  // Stops at the first match. Plain char, bool and the wide character types are not listed, so
  // they yield nullopt.
  read<signed char>(type, address, out) || read<short>(type, address, out) || read<int>(type, address, out) ||
      read<long>(type, address, out) || read<long long>(type, address, out) ||
      read<unsigned char>(type, address, out) || read<unsigned short>(type, address, out) ||
      read<unsigned int>(type, address, out) || read<unsigned long>(type, address, out) ||
      read<unsigned long long>(type, address, out);
  return out;
}

template <class T>
std::string shortest(T value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buffer[64];
  // Without a precision, to_chars writes the shortest text that reads back to the same value, so
  // 0.1 becomes "0.1".
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, end);
  // A whole number still reads as floating point: "1.0", not "1".
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

}  // namespace

// A negative value can never equal an unsigned one, so it keeps the signed hash.
std::size_t hashInteger(std::intmax_t value) noexcept {
  // Non-negative values hash as unsigned ones, so that equal integers of any signedness agree.
  return value >= 0 ? std::hash<std::uintmax_t>{}(static_cast<std::uintmax_t>(value))
                    : std::hash<std::intmax_t>{}(value);
}

std::size_t hashInteger(std::uintmax_t value) noexcept { return std::hash<std::uintmax_t>{}(value); }

bool integersEqual(const std::type_info& aType, const void* a, const std::type_info& bType, const void* b) {
  auto left = integerValue(aType, a);
  auto right = integerValue(bType, b);
  // If either side is not an integer, the values are unequal, even when the other side is one.
  if (!left || !right) return false;
  // cmp_equal compares across signedness without converting: intmax_t -1 differs from the largest
  // uintmax_t, while 5 and 5u are equal.
  return std::visit([](auto x, auto y) { return std::cmp_equal(x, y); }, *left, *right);
}

std::string describe(bool value) { return value ? "true" : "false"; }
std::string describe(std::intmax_t value) { return std::to_string(value); }
std::string describe(std::uintmax_t value) { return std::to_string(value); }
std::string describe(double value) { return shortest(value); }
std::string describe(float value) { return shortest(value); }

std::string quote(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char escaped[16];
          std::snprintf(escaped, sizeof escaped, "\\u{%x}", c);
          out += escaped;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::string typeName(const std::type_info& type) {
  int status = 0;
  // The demangled name comes back malloc-allocated, so it is released with std::free. A nonzero
  // status keeps the mangled name instead.
  char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string name = status == 0 && demangled ? demangled : type.name();
  std::free(demangled);
  return name;
}

}  // namespace pelk::concurrency_extras::detail
