#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace pelk::realtime::older {

namespace detail {

// The stored function of a Delegated: Input is passed by reference to const, and a void Input
// means a function without argument.
template <class Input, class Result>
struct DelegatedFunction {
  using type = std::function<Result(const Input&)>;
};
template <class Result>
struct DelegatedFunction<void, Result> {
  using type = std::function<Result()>;
};

}  // namespace detail

// A callback slot that may be bound to an owner without keeping the owner alive: the client
// and its channels hand their timers and their peers callbacks into themselves, and a callback
// must not be what keeps a client or channel from going away, nor run against one that has.
//
// Input or Output may be void: a callback without argument, or one whose result is nothing.
// With an Output, call() returns std::optional<Output>: none when no callback is set or its
// weakly held owner is gone.
//
// A plain value: copying it copies the stored function (the same owner). Not synchronised: set
// it before handing its holder to other threads, or from the one context that uses it.
template <class Input = void, class Output = void>
class Delegated {
 public:
  using Result = std::conditional_t<std::is_void_v<Output>, void, std::optional<Output>>;
  using Callback = typename detail::DelegatedFunction<Input, Result>::type;

  // Binds `function` to `owner`, held weakly. A call takes a strong reference for its duration
  // and passes the owner as Owner&, then the input; once the owner is gone a call does nothing.
  template <class Owner, class F>
  void delegate(std::weak_ptr<Owner> owner, F function) {
    callback_ = bind(std::move(owner), std::move(function));
  }
  template <class Owner, class F>
  void delegate(const std::shared_ptr<Owner>& owner, F function) {
    delegate(std::weak_ptr<Owner>(owner), std::move(function));
  }

  // The same with the owner held strongly: the slot keeps it alive.
  template <class Owner, class F>
  void delegateStrongly(std::shared_ptr<Owner> owner, F function) {
    callback_ = bind(std::move(owner), std::move(function));
  }

  // Stores `function` (taking the input, or nothing) as it is, with no owner.
  template <class F>
  void setCallback(F function) {
    if constexpr (std::is_void_v<Input>) {
      callback_ = [function = std::move(function)]() mutable -> Result { return run(function); };
    } else {
      callback_ = [function = std::move(function)](const Input& input) mutable -> Result { return run(function, input); };
    }
  }

  void clearCallback() noexcept { callback_ = nullptr; }

  // True once a setter ran, also when the weakly held owner has gone since.
  bool hasCallback() const noexcept { return static_cast<bool>(callback_); }

  template <class I = Input>
    requires(!std::is_void_v<I>)
  Result call(const I& input) const {
    if (!callback_) return Result();
    return callback_(input);
  }
  template <class I = Input>
    requires std::is_void_v<I>
  Result call() const {
    if (!callback_) return Result();
    return callback_();
  }

 private:
  // Calls the user's function and hands on its result: nothing for a void Output; an Output, or
  // an optional of one, otherwise.
  template <class F, class... Args>
  static Result run(F& function, Args&&... args) {
    using R = std::invoke_result_t<F&, Args...>;
    static_assert(std::is_void_v<Output> || !std::is_void_v<R>, "the callback of a Delegated with an output returns one");
    if constexpr (std::is_void_v<Output>) {
      std::invoke(function, std::forward<Args>(args)...);
    } else {
      return Result(std::invoke(function, std::forward<Args>(args)...));
    }
  }

  template <class Pointer, class F>
  static Callback bind(Pointer owner, F function) {
    if constexpr (std::is_void_v<Input>) {
      return [owner = std::move(owner), function = std::move(function)]() mutable -> Result {
        // Strong for the call, so the owner cannot go away while its callback runs.
        auto self = lock(owner);
        if (!self) return Result();
        return run(function, *self);
      };
    } else {
      return [owner = std::move(owner), function = std::move(function)](const Input& input) mutable -> Result {
        auto self = lock(owner);
        if (!self) return Result();
        return run(function, *self, input);
      };
    }
  }

  template <class Owner>
  static std::shared_ptr<Owner> lock(const std::weak_ptr<Owner>& owner) {
    return owner.lock();
  }
  template <class Owner>
  static const std::shared_ptr<Owner>& lock(const std::shared_ptr<Owner>& owner) {
    return owner;
  }

  Callback callback_;
};

}  // namespace pelk::realtime::older
