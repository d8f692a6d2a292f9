#pragma once

#include <concepts>
#include <optional>

namespace pelk::test_overlay {

// Types that have an absent value, which is then their placeholder: specialise with
// `static T none()`. Every std::optional has one.
template <class T>
struct _OptionalProtocol;

template <class T>
struct _OptionalProtocol<std::optional<T>> {
  static constexpr std::optional<T> none() { return std::nullopt; }
};

template <class T>
concept HasAbsentValue = requires {
  { _OptionalProtocol<T>::none() } -> std::same_as<T>;
};

}  // namespace pelk::test_overlay
