#pragma once

#include <concepts>
#include <optional>

namespace pelk::test_overlay {

// Types made from a raw value, which may refuse it: specialise with `using RawValue` and
// `static std::optional<T> fromRaw(const RawValue&)`. An opt-in, since a C++ enum converts from
// any value of its underlying type, cases or not.
template <class T>
struct RawRepresentable;

template <class T>
concept HasRawValue = requires(const typename RawRepresentable<T>::RawValue& raw) {
  { RawRepresentable<T>::fromRaw(raw) } -> std::same_as<std::optional<T>>;
};

}  // namespace pelk::test_overlay
