#pragma once

#include <concepts>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

#include "Sources/TestOverlay/CaseIterable.h"
#include "Sources/TestOverlay/PlaceholderGenerationFailure.h"
#include "Sources/TestOverlay/RawRepresentable.h"
#include "Sources/TestOverlay/_DefaultInitializable.h"
#include "Sources/TestOverlay/_OptionalProtocol.h"

namespace pelk::test_overlay {

// A stand-in value of type T for code that must return something and has nothing to return. The
// first rule that fits T wins:
//   1. T's own placeholder (_DefaultInitializable);
//   2. std::tuple<>;
//   3. an empty sequence container (one that can insert and erase anywhere: deque, list, ...);
//   4. zero of an arithmetic type, or T::zero() of a type that adds and subtracts (durations);
//   5. T built from a literal, when it has a constructor for one, tried in this order: an empty
//      initializer list of its elements, false, an empty list of its key-value pairs, 0.0, 0, ' ';
//   6. T made from the placeholder of its raw value by rules 1 to 5 (RawRepresentable), when that
//      exists and fromRaw accepts it;
//   7. the first of T's cases (CaseIterable), when it has any;
//   8. T's absent value (_OptionalProtocol: every std::optional);
// and otherwise it throws PlaceholderGenerationFailure.
//
// Rule 5 asks for a constructor that takes the literal's own kind (a type built only from int is
// not taken for one built from bool, which int would also accept), and skips aggregates and types
// with an absent value: C++20 builds an aggregate from anything its first member takes (g++ does,
// clang 14 does not), and std::optional from anything its value takes, while neither is a type
// written as a literal.
//
// Thread-safety: any thread, as far as the traits' own functions allow.
template <class T>
T generatePlaceholder();

namespace detail {

// Converts to the types that `Accepts` names, and to nothing else; only ever used unevaluated.
template <template <class> class Accepts>
struct LiteralProbe {
  template <class U>
    requires Accepts<U>::value
  operator U() const;
};

template <class U>
inline constexpr bool isCharacterType = std::is_same_v<U, char> || std::is_same_v<U, wchar_t> ||
                                        std::is_same_v<U, char8_t> || std::is_same_v<U, char16_t> ||
                                        std::is_same_v<U, char32_t>;
template <class U>
struct IsBoolean : std::is_same<U, bool> {};
template <class U>
struct IsFloating : std::is_floating_point<U> {};
template <class U>
struct IsInteger : std::bool_constant<std::is_integral_v<U> && !std::is_same_v<U, bool> && !isCharacterType<U>> {};
template <class U>
struct IsUnicodeScalar : std::bool_constant<std::is_same_v<U, char32_t> || std::is_same_v<U, char>> {};

template <class T>
concept LiteralCandidate = !std::is_aggregate_v<T> && !HasAbsentValue<T>;

template <class T>
concept ArrayLiteral = LiteralCandidate<T> && requires { typename T::value_type; } &&
                       std::is_constructible_v<T, std::initializer_list<typename T::value_type>>;
template <class T>
concept DictionaryLiteral =
    LiteralCandidate<T> && requires {
      typename T::key_type;
      typename T::mapped_type;
    } && std::is_constructible_v<T, std::initializer_list<std::pair<const typename T::key_type, typename T::mapped_type>>>;
template <class T>
concept BooleanLiteral = LiteralCandidate<T> && std::is_constructible_v<T, LiteralProbe<IsBoolean>>;
template <class T>
concept FloatLiteral = LiteralCandidate<T> && std::is_constructible_v<T, LiteralProbe<IsFloating>>;
template <class T>
concept IntegerLiteral = LiteralCandidate<T> && std::is_constructible_v<T, LiteralProbe<IsInteger>>;
template <class T>
concept UnicodeScalarLiteral = LiteralCandidate<T> && std::is_constructible_v<T, LiteralProbe<IsUnicodeScalar>>;

template <class T>
concept RangeReplaceable = std::default_initializable<T> &&
                           requires(T& collection, typename T::const_iterator at, const typename T::value_type& element) {
                             collection.insert(at, element);
                             collection.erase(at, at);
                           };

template <class T>
concept AdditiveArithmetic = requires(const T& a, const T& b) {
  { T::zero() } -> std::convertible_to<T>;
  { a + b } -> std::convertible_to<T>;
  { a - b } -> std::convertible_to<T>;
};

// Rules 1 to 5.
template <class T>
std::optional<T> plainPlaceholder() {
  if constexpr (DefaultInitializable<T>) {
    return _DefaultInitializable<T>::placeholder();
  } else if constexpr (std::is_same_v<T, std::tuple<>>) {
    return T();
  } else if constexpr (RangeReplaceable<T>) {
    return T();
  } else if constexpr (std::is_arithmetic_v<T>) {
    return T(0);
  } else if constexpr (AdditiveArithmetic<T>) {
    return T(T::zero());
  } else if constexpr (ArrayLiteral<T>) {
    return T(std::initializer_list<typename T::value_type>{});
  } else if constexpr (BooleanLiteral<T>) {
    return T(false);
  } else if constexpr (DictionaryLiteral<T>) {
    return T(std::initializer_list<std::pair<const typename T::key_type, typename T::mapped_type>>{});
  } else if constexpr (FloatLiteral<T>) {
    return T(0.0);
  } else if constexpr (IntegerLiteral<T>) {
    return T(0);
  } else if constexpr (UnicodeScalarLiteral<T>) {
    return T(U' ');
  } else {
    return std::nullopt;
  }
}

// Rules 1 to 8; none when no rule gives a value.
template <class T>
std::optional<T> placeholderOf() {
  if (auto placeholder = plainPlaceholder<T>()) return placeholder;
  if constexpr (HasRawValue<T>) {
    if (auto raw = plainPlaceholder<typename RawRepresentable<T>::RawValue>()) {
      if (auto made = RawRepresentable<T>::fromRaw(*raw)) return made;
    }
  }
  if constexpr (HasAllCases<T>) {
    const auto& cases = CaseIterable<T>::allCases();
    if (std::begin(cases) != std::end(cases)) return T(*std::begin(cases));
  }
  if constexpr (HasAbsentValue<T>) return _OptionalProtocol<T>::none();
  return std::nullopt;
}

}  // namespace detail

template <class T>
T generatePlaceholder() {
  static_assert(!std::is_reference_v<T> && !std::is_void_v<T>, "A placeholder is a value.");
  if (auto placeholder = detail::placeholderOf<T>()) return std::move(*placeholder);
  throw PlaceholderGenerationFailure();
}

}  // namespace pelk::test_overlay
