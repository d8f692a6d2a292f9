#pragma once

#include <concepts>
#include <cstddef>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <utility>

namespace pelk::concurrency_extras {

namespace detail {
template <class T>
concept HasAsyncIterator = requires(T& sequence) {
  sequence.makeAsyncIterator();
};

template <class T>
concept EqualityComparable = requires(const T& value) {
  { value == value } -> std::convertible_to<bool>;
};

template <class T>
concept StdHashable = requires(const T& value) {
  std::hash<T>{}(value);
};
}  // namespace detail

// A value declared safe to hand to another thread. It adds no synchronisation: the declaration is
// the caller's promise. It compares, hashes, codes and iterates exactly as the wrapped value, each
// only where the value itself can.
//
// Thread-safety: none of its own.
template <class Value>
struct UncheckedSendable {
  Value value;

  UncheckedSendable() = default;
  explicit UncheckedSendable(Value value) : value(std::move(value)) {}

  // The same storage as `value`, under the wrapper names that holders use.
  Value& wrappedValue() noexcept { return value; }
  const Value& wrappedValue() const noexcept { return value; }
  UncheckedSendable& projectedValue() noexcept { return *this; }
  const UncheckedSendable& projectedValue() const noexcept { return *this; }

  // Iterating the wrapper iterates the wrapped asynchronous sequence with its own iterator.
  template <detail::HasAsyncIterator V = Value>
  auto makeAsyncIterator() {
    return value.makeAsyncIterator();
  }
};

template <detail::EqualityComparable Value>
bool operator==(const UncheckedSendable<Value>& a, const UncheckedSendable<Value>& b) {
  return a.value == b.value;
}

}  // namespace pelk::concurrency_extras

// The wrapper's hash is the wrapped value's hash and nothing else.
template <pelk::concurrency_extras::detail::StdHashable Value>
struct std::hash<pelk::concurrency_extras::UncheckedSendable<Value>> {
  std::size_t operator()(const pelk::concurrency_extras::UncheckedSendable<Value>& sendable) const {
    return std::hash<Value>{}(sendable.value);
  }
};

// Coded exactly as the wrapped value alone (include <nlohmann/json.hpp> where it is used).
template <class Value>
struct nlohmann::adl_serializer<pelk::concurrency_extras::UncheckedSendable<Value>> {
  template <class Json>
  static void to_json(Json& json, const pelk::concurrency_extras::UncheckedSendable<Value>& sendable) {
    json = sendable.value;
  }

  template <class Json>
  static pelk::concurrency_extras::UncheckedSendable<Value> from_json(const Json& json) {
    return pelk::concurrency_extras::UncheckedSendable<Value>(json.template get<Value>());
  }
};
