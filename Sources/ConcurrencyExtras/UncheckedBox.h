#pragma once

#include <utility>

namespace pelk::concurrency_extras {

// A mutable cell shared by reference (hold it in a std::shared_ptr).
//
// Thread-safety: none of its own; whoever shares it provides the exclusion.
template <class Value>
class UncheckedBox {
 public:
  explicit UncheckedBox(Value wrappedValue) : wrappedValue(std::move(wrappedValue)) {}
  UncheckedBox(const UncheckedBox&) = delete;
  UncheckedBox& operator=(const UncheckedBox&) = delete;

  Value wrappedValue;
};

}  // namespace pelk::concurrency_extras
