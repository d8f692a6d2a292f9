#pragma once

#include <memory>
#include <type_traits>
#include <utility>

#include "Platform/Core/Asio.h"
#include "Platform/Core/TaskContext.h"

namespace pelk::core {

namespace detail {
template <class>
inline constexpr bool isAwaitable = false;
template <class T, class E>
inline constexpr bool isAwaitable<asio::awaitable<T, E>> = true;

// Restores a context's bindings on scope exit, also when the scope is left by a throw.
class BindingScope {
 public:
  BindingScope(TaskContext& context, std::shared_ptr<const TaskLocalBinding> bindings)
      : context_(context), saved_(std::exchange(context.bindings, std::move(bindings))) {}
  ~BindingScope() { context_.bindings = std::move(saved_); }
  BindingScope(const BindingScope&) = delete;
  BindingScope& operator=(const BindingScope&) = delete;

 private:
  TaskContext& context_;
  std::shared_ptr<const TaskLocalBinding> saved_;
};
}  // namespace detail

// A value bound for the extent of an operation and seen by every task that operation starts
// (except detached ones). Declare one as a long-lived object (static or global); its address is
// its identity.
//
// Thread-safety: get and withValue may be called from any task or thread; a binding is visible
// only to the task (and the child tasks) that made it.
template <class T>
class TaskLocal {
 public:
  explicit TaskLocal(T defaultValue = T()) : default_(std::move(defaultValue)) {}
  TaskLocal(const TaskLocal&) = delete;
  TaskLocal& operator=(const TaskLocal&) = delete;

  T get() const {
    for (auto* binding = TaskContext::current().bindings.get(); binding; binding = binding->next.get()) {
      if (binding->key == this) return *static_cast<const T*>(binding->value.get());
    }
    return default_;
  }

  // Binds `value` while a synchronous operation runs.
  template <class F>
    requires(!detail::isAwaitable<std::invoke_result_t<F&>>)
  decltype(auto) withValue(T value, F&& operation) const {
    auto& context = TaskContext::current();
    detail::BindingScope scope(context, bind(std::move(value), context));
    return std::forward<F>(operation)();
  }

  // Binds `value` while an asynchronous operation runs, across all of its suspensions.
  template <class F>
    requires detail::isAwaitable<std::invoke_result_t<F&>>
  std::invoke_result_t<F&> withValue(T value, F operation) const {
    auto& context = TaskContext::current();
    detail::BindingScope scope(context, bind(std::move(value), context));
    co_return co_await operation();
  }

 private:
  std::shared_ptr<const TaskLocalBinding> bind(T value, TaskContext& context) const {
    return std::make_shared<const TaskLocalBinding>(
        TaskLocalBinding{this, std::make_shared<const T>(std::move(value)), context.bindings});
  }

  T default_;
};

}  // namespace pelk::core
