#pragma once

#include <exception>
#include <type_traits>
#include <utility>
#include <variant>

namespace pelk::core {

// A success holding a value, or a failure holding an error. With the default error type, any
// exception is held as a std::exception_ptr and get() rethrows it.
template <class T, class E = std::exception_ptr>
class Result {
  using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

 public:
  static Result success(Stored value = Stored()) { return Result(std::in_place_index<0>, std::move(value)); }
  static Result failure(E error) { return Result(std::in_place_index<1>, std::move(error)); }

  bool isSuccess() const noexcept { return storage_.index() == 0; }
  const Stored& value() const { return std::get<0>(storage_); }
  const E& error() const { return std::get<1>(storage_); }

  // The value, or the error thrown.
  decltype(auto) get() const {
    if (!isSuccess()) {
      if constexpr (std::is_same_v<E, std::exception_ptr>) {
        std::rethrow_exception(error());
      } else {
        throw error();
      }
    }
    if constexpr (!std::is_void_v<T>) return value();
  }

  friend bool operator==(const Result&, const Result&) = default;

 private:
  template <std::size_t I, class V>
  Result(std::in_place_index_t<I> index, V&& value) : storage_(index, std::forward<V>(value)) {}

  std::variant<Stored, E> storage_;
};

}  // namespace pelk::core
