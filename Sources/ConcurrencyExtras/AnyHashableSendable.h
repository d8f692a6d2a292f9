#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>

namespace pelk::concurrency_extras {

class AnyHashableSendable;

namespace detail {

// What the wrapper needs of a value: std::hash and ==.
template <class T>
concept Hashable = requires(const T& value) {
  { std::hash<T>{}(value) } -> std::convertible_to<std::size_t>;
  { value == value } -> std::convertible_to<bool>;
};

// A hashable value that none of the literal constructors takes, and not the wrapper itself.
template <class T, class Wrapper>
concept OtherHashable = Hashable<std::decay_t<T>> && !std::same_as<std::decay_t<T>, Wrapper> &&
                        !std::same_as<std::decay_t<T>, bool> && !std::same_as<std::decay_t<T>, int> &&
                        !std::same_as<std::decay_t<T>, double> && !std::is_convertible_v<T, std::string_view>;

// Integers of any width and signedness are one kind of key, compared by their value; so are
// floating-point numbers. bool and character types are kept apart from the integers.
template <class T>
concept IntegerKey =
    std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char> && !std::same_as<T, wchar_t> &&
    !std::same_as<T, char8_t> && !std::same_as<T, char16_t> && !std::same_as<T, char32_t>;

std::size_t hashInteger(std::intmax_t value) noexcept;
std::size_t hashInteger(std::uintmax_t value) noexcept;
bool integersEqual(const std::type_info& aType, const void* a, const std::type_info& bType, const void* b);

std::string describe(bool value);
std::string describe(std::intmax_t value);
std::string describe(std::uintmax_t value);
std::string describe(double value);
std::string describe(float value);
std::string quote(std::string_view text);
std::string typeName(const std::type_info& type);

template <class T>
std::string plainDescription(const T& value) {
  if constexpr (std::same_as<T, bool>) {
    return describe(value);
  } else if constexpr (IntegerKey<T> && std::is_signed_v<T>) {
    return describe(static_cast<std::intmax_t>(value));
  } else if constexpr (IntegerKey<T>) {
    return describe(static_cast<std::uintmax_t>(value));
  } else if constexpr (std::same_as<T, float> || std::same_as<T, double>) {
    return describe(value);
  } else if constexpr (std::same_as<T, std::string>) {
    return value;
  } else if constexpr (requires(std::ostream & out) { out << value; }) {
    std::ostringstream out;
    out << value;
    return out.str();
  } else {
    return typeName(typeid(T));
  }
}

template <class T>
std::string debugDescription(const T& value) {
  if constexpr (std::same_as<T, std::string>) {
    return quote(value);
  } else {
    return plainDescription(value);
  }
}

}  // namespace detail

// A type-erased hashable value that may be handed to another thread (the value it wraps must
// itself be safe to share: the wrapper only ever reads it).
//
// Equality and hashing: values of different types are unequal, except integers (compared by
// value whatever their width and signedness) and floating-point numbers (likewise); bool is not an
// integer. Description: bool "true"/"false", numbers in decimal (floating point in its shortest
// exact form, always with a fraction or exponent, "inf", "-inf", "nan"), a string as it is, other
// types through operator<< where they have one, else their type's name. Debug description: the
// same, except that strings are quoted with their special characters escaped.
//
// Thread-safety: an immutable value; copies may be used on any thread.
class AnyHashableSendable {
 public:
  // The literal forms: bool, a plain integer (kept as a 64-bit integer), double, and text (kept as
  // a std::string). Exact types only, so that a pointer never turns into a bool on the way.
  template <std::same_as<bool> B>
  AnyHashableSendable(B value) : AnyHashableSendable(std::in_place, value) {}
  template <std::same_as<int> I>
  AnyHashableSendable(I value) : AnyHashableSendable(std::in_place, static_cast<std::int64_t>(value)) {}
  template <std::same_as<double> D>
  AnyHashableSendable(D value) : AnyHashableSendable(std::in_place, value) {}
  AnyHashableSendable(const char* text) : AnyHashableSendable(std::in_place, std::string(text)) {}
  AnyHashableSendable(std::string_view text) : AnyHashableSendable(std::in_place, std::string(text)) {}
  AnyHashableSendable(std::string text) : AnyHashableSendable(std::in_place, std::move(text)) {}

  // Any other hashable value, kept with its own type. Built from another AnyHashableSendable, it
  // is a copy of it (the copy constructor), never a wrapper inside a wrapper.
  template <detail::OtherHashable<AnyHashableSendable> T>
  explicit AnyHashableSendable(T&& value) : AnyHashableSendable(std::in_place, std::forward<T>(value)) {}

  // The wrapped value if it is a T, else null.
  template <class T>
  const T* base() const noexcept {
    return baseType() == typeid(T) ? static_cast<const T*>(box_->address()) : nullptr;
  }
  const std::type_info& baseType() const noexcept { return box_->type(); }

  std::size_t hashValue() const { return box_->hash(); }
  std::string description() const { return box_->description(); }
  std::string debugDescription() const { return "AnyHashableSendable(" + box_->debugDescription() + ")"; }

  friend bool operator==(const AnyHashableSendable& a, const AnyHashableSendable& b) { return a.box_->equals(*b.box_); }

 private:
  class Box {
   public:
    virtual ~Box() = default;
    virtual const std::type_info& type() const noexcept = 0;
    virtual const void* address() const noexcept = 0;
    virtual std::size_t hash() const = 0;
    virtual bool equals(const Box& other) const = 0;
    virtual std::string description() const = 0;
    virtual std::string debugDescription() const = 0;
  };

  template <class T>
  class ValueBox final : public Box {
   public:
    template <class U>
    explicit ValueBox(U&& value) : value_(std::forward<U>(value)) {}

    const std::type_info& type() const noexcept override { return typeid(T); }
    const void* address() const noexcept override { return &value_; }

    std::size_t hash() const override {
      if constexpr (detail::IntegerKey<T> && std::is_signed_v<T>) {
        return detail::hashInteger(static_cast<std::intmax_t>(value_));
      } else if constexpr (detail::IntegerKey<T>) {
        return detail::hashInteger(static_cast<std::uintmax_t>(value_));
      } else if constexpr (std::floating_point<T>) {
        // Numbers equal across widths are equal as doubles too, so they hash alike.
        return std::hash<double>{}(static_cast<double>(value_));
      } else {
        return std::hash<T>{}(value_);
      }
    }

    bool equals(const Box& other) const override {
      if constexpr (detail::IntegerKey<T>) {
        return detail::integersEqual(typeid(T), &value_, other.type(), other.address());
      } else if constexpr (std::floating_point<T>) {
        if (other.type() == typeid(float)) return value_ == *static_cast<const float*>(other.address());
        if (other.type() == typeid(double)) return value_ == *static_cast<const double*>(other.address());
        if (other.type() == typeid(long double)) return value_ == *static_cast<const long double*>(other.address());
        return false;
      } else {
        return other.type() == typeid(T) && value_ == *static_cast<const T*>(other.address());
      }
    }

    std::string description() const override { return detail::plainDescription(value_); }
    std::string debugDescription() const override { return detail::debugDescription(value_); }

   private:
    const T value_;
  };

  template <class T>
  AnyHashableSendable(std::in_place_t, T&& value)
      : box_(std::make_shared<const ValueBox<std::decay_t<T>>>(std::forward<T>(value))) {}

  std::shared_ptr<const Box> box_;
};

}  // namespace pelk::concurrency_extras

template <>
struct std::hash<pelk::concurrency_extras::AnyHashableSendable> {
  std::size_t operator()(const pelk::concurrency_extras::AnyHashableSendable& value) const { return value.hashValue(); }
};
