/*
 * Gives placeholders through specialisations of _DefaultInitializable: containers and strings come
 * out empty through one shared helper, numbers come out zero through another, and streams and the
 * clock get their own bodies. The concept accepts only types whose specialisation returns exactly
 * T, so a type with none just fails the check instead of breaking compilation.
 */
#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <exception>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Platform/Core/AsyncStream.h"
#include "Platform/Core/CancellationError.h"

namespace pelk::test_overlay {

// Types with a placeholder of their own, the first choice of generatePlaceholder: specialise with
// `static T placeholder()`. Given here:
//   vectors (byte buffers included), sets, maps (ordered or not)   empty
//   bool                                                            false
//   char                                                            ' '
//   std::string, std::string_view                                   empty
//   float, double, and the integers of 8 to 64 bits                 0
//   core::AsyncStream<E>                                            finished at once, no elements
//   core::AsyncThrowingStream<E>                                    ended at once with core::CancellationError
//   std::chrono::system_clock::time_point                           now
// There is no decimal or UUID type here, and core::URL holds only absolute addresses, so "/" is
// none: those types have no placeholder unless their users give one.
template <class T>
struct _DefaultInitializable;

// An unspecialised _DefaultInitializable<T> is incomplete, so the requirement is simply
// unsatisfied; a placeholder that returns a merely convertible type also fails the same_as check.
template <class T>
concept DefaultInitializable = requires {
  { _DefaultInitializable<T>::placeholder() } -> std::same_as<T>;
};

namespace detail {
// A value-initialised T, which for the containers and strings below is an empty one.
template <class T>
struct EmptyPlaceholder {
  static T placeholder() { return T(); }
};
// T(0) converts the literal, giving 0 or 0.0 for each arithmetic type listed below.
template <class T>
struct ZeroPlaceholder {
  static constexpr T placeholder() { return T(0); }
};
}  // namespace detail

// The allocator parameter is matched as well, so vectors with any allocator get this placeholder
// too.
template <class T, class A>
struct _DefaultInitializable<std::vector<T, A>> : detail::EmptyPlaceholder<std::vector<T, A>> {};
template <class T, class C, class A>
struct _DefaultInitializable<std::set<T, C, A>> : detail::EmptyPlaceholder<std::set<T, C, A>> {};
template <class T, class H, class E, class A>
struct _DefaultInitializable<std::unordered_set<T, H, E, A>> : detail::EmptyPlaceholder<std::unordered_set<T, H, E, A>> {};
template <class K, class V, class C, class A>
struct _DefaultInitializable<std::map<K, V, C, A>> : detail::EmptyPlaceholder<std::map<K, V, C, A>> {};
template <class K, class V, class H, class E, class A>
struct _DefaultInitializable<std::unordered_map<K, V, H, E, A>>
    : detail::EmptyPlaceholder<std::unordered_map<K, V, H, E, A>> {};
template <>
struct _DefaultInitializable<std::string> : detail::EmptyPlaceholder<std::string> {};
// An empty view refers to no characters, so it has nothing it must outlive.
template <>
struct _DefaultInitializable<std::string_view> : detail::EmptyPlaceholder<std::string_view> {};

template <>
struct _DefaultInitializable<bool> {
  static constexpr bool placeholder() { return false; }
};
// A space, not the zero character.
template <>
struct _DefaultInitializable<char> {
  static constexpr char placeholder() { return ' '; }
};

template <>
struct _DefaultInitializable<float> : detail::ZeroPlaceholder<float> {};
template <>
struct _DefaultInitializable<double> : detail::ZeroPlaceholder<double> {};
// char, signed char and unsigned char are three distinct types, so each needs its own
// specialisation; the signed and unsigned forms give 0 while plain char gives ' '.
template <>
struct _DefaultInitializable<signed char> : detail::ZeroPlaceholder<signed char> {};
template <>
struct _DefaultInitializable<unsigned char> : detail::ZeroPlaceholder<unsigned char> {};
template <>
struct _DefaultInitializable<short> : detail::ZeroPlaceholder<short> {};
template <>
struct _DefaultInitializable<unsigned short> : detail::ZeroPlaceholder<unsigned short> {};
template <>
struct _DefaultInitializable<int> : detail::ZeroPlaceholder<int> {};
template <>
struct _DefaultInitializable<unsigned int> : detail::ZeroPlaceholder<unsigned int> {};
// long and long long are distinct types even where both are 64 bits wide, so both are listed.
template <>
struct _DefaultInitializable<long> : detail::ZeroPlaceholder<long> {};
template <>
struct _DefaultInitializable<unsigned long> : detail::ZeroPlaceholder<unsigned long> {};
template <>
struct _DefaultInitializable<long long> : detail::ZeroPlaceholder<long long> {};
template <>
struct _DefaultInitializable<unsigned long long> : detail::ZeroPlaceholder<unsigned long long> {};

template <class E>
struct _DefaultInitializable<core::AsyncStream<E>> {
  static core::AsyncStream<E> placeholder() {
    // The build closure finishes the continuation without yielding anything, so a consumer sees
    // the stream end with no elements.
    return core::AsyncStream<E>(core::BufferingPolicy::unbounded(),
                                [](typename core::AsyncStream<E>::Continuation continuation) { continuation.finish(); });
  }
};
template <class E>
struct _DefaultInitializable<core::AsyncThrowingStream<E>> {
  static core::AsyncThrowingStream<E> placeholder() {
    return core::AsyncThrowingStream<E>(core::BufferingPolicy::unbounded(),
                                        [](typename core::AsyncThrowingStream<E>::Continuation continuation) {
                                          // Ending with a CancellationError means a consumer sees
                                          // that error instead of a normal finish.
                                          continuation.finish(std::make_exception_ptr(core::CancellationError()));
                                        });
  }
};

template <>
struct _DefaultInitializable<std::chrono::system_clock::time_point> {
  // Read from the clock on each call, so two placeholders usually differ and a test cannot compare
  // one against a fixed time.
  static std::chrono::system_clock::time_point placeholder() { return std::chrono::system_clock::now(); }
};

}  // namespace pelk::test_overlay
