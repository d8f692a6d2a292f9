#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "Sources/ConcurrencyExtras/AnyHashableSendable.h"

namespace pelk::issue_reporting {

// How an unimplemented closure shows the arguments it was called with: no arguments as "()", one
// as itself, several as "(a, b)". Texts are quoted and escaped, numbers decimal, bool
// true/false, optionals "Optional(x)" or "nil", vectors "[a, b]"; other types through their
// operator<<, else their type's name.
template <class T>
std::string argumentDescription(const T& value);

namespace detail {
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
}  // namespace detail

template <class T>
std::string argumentDescription(const T& value) {
  if constexpr (std::is_convertible_v<const T&, std::string_view> && !std::is_same_v<T, std::nullptr_t>) {
    return concurrency_extras::detail::quote(std::string_view(value));
  } else if constexpr (detail::IsOptional<T>::value) {
    return value ? "Optional(" + argumentDescription(*value) + ")" : std::string("nil");
  } else if constexpr (detail::IsVector<T>::value) {
    std::string out = "[";
    for (std::size_t index = 0; index < value.size(); ++index) {
      if (index != 0) out += ", ";
      out += argumentDescription(value[index]);
    }
    return out + "]";
  } else {
    return concurrency_extras::detail::debugDescription(value);
  }
}

// The arguments of one call, described as one value.
template <class... Args>
std::string argumentsDescription(const Args&... arguments) {
  if constexpr (sizeof...(Args) == 1) {
    return (argumentDescription(arguments), ...);
  } else {
    std::string out = "(";
    bool first = true;
    ((out += (first ? "" : ", ") + argumentDescription(arguments), first = false), ...);
    return out + ")";
  }
}

}  // namespace pelk::issue_reporting
