#pragma once

#include <sigc++/signal.h>

#include <utility>

#include "Platform/Core/MainExecutor.h"

namespace pelk::core {

// A published field of a main-actor view model: views and other observers connect to
// willChange (told before each assignment, as the original observable objects do) and didChange
// (told after it, with the new value). Every assignment notifies, even one that keeps the value.
//
// Thread-safety: main actor only.
template <class T>
class Published {
 public:
  explicit Published(T initial = T()) : value_(std::move(initial)) {}
  Published(const Published&) = delete;
  Published& operator=(const Published&) = delete;

  const T& get() const noexcept { return value_; }
  operator const T&() const noexcept { return value_; }

  void set(T value) {
    PELK_ASSERT_MAIN();
    willChange_.emit();
    value_ = std::move(value);
    didChange_.emit(value_);
  }
  Published& operator=(T value) {
    set(std::move(value));
    return *this;
  }

  sigc::signal<void()>& willChange() noexcept { return willChange_; }
  sigc::signal<void(const T&)>& didChange() noexcept { return didChange_; }

 private:
  T value_;
  sigc::signal<void()> willChange_;
  sigc::signal<void(const T&)> didChange_;
};

}  // namespace pelk::core
