#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "Platform/Core/Asio.h"
#include "Sources/IssueReporting/ArgumentDescription.h"
#include "Sources/IssueReporting/DefinitionSite.h"
#include "Sources/IssueReporting/IssueMessage.h"
#include "Sources/IssueReporting/ReportIssue.h"
#include "Sources/IssueReporting/UnimplementedFailure.h"

namespace pelk::issue_reporting {

// Placeholders for dependencies that must be given but should never be used in a setting (a test,
// a preview). Each call of an unimplemented closure reports one issue (severity error) saying
// where the closure was made and what it was called with, then returns a fresh placeholder or
// throws. The closures take any arguments (they are generic), so one fits any std::function; the
// description, placeholder and failure are evaluated anew on each call.
//
//   unimplemented(description, placeholder)             returns placeholder()
//   unimplemented<R>(description)                       throws UnimplementedFailure{description}
//   unimplemented<R>(description, throwing(failure))    throws failure()
//   unimplementedAsync(...)                             the same three, returning awaitables
//   unimplementedValue(description, placeholder)        not a closure: reports once, returns placeholder()
//
// Thread-safety: a closure may be called from any thread at once; its description, placeholder
// and failure must allow that.

// A failure to throw, made by `make` on each call.
template <class Make>
struct ThrownFailure {
  Make make;
};
template <class Make>
ThrownFailure<Make> throwing(Make make) {
  return {std::move(make)};
}

namespace detail {

template <class T>
inline constexpr bool isThrownFailure = false;
template <class Make>
inline constexpr bool isThrownFailure<ThrownFailure<Make>> = true;

template <class P>
concept Placeholder = std::is_invocable_v<const P&> && !isThrownFailure<P>;

// What one definition captured, shared by the copies of its closure.
struct Definition {
  IssueMessage description;
  DefinitionSite site;
};

// Reports one use of an unimplemented closure (with the arguments' description) or value (without)
// and gives the description, evaluated once for the use.
std::string reportUnimplemented(const Definition& definition, std::optional<std::string> arguments);

template <class... Args>
std::string reportCall(const Definition& definition, const Args&... arguments) {
  return reportUnimplemented(definition, argumentsDescription(arguments...));
}

// An awaitable that gives `value`, or ends with `error`, when awaited.
template <class R>
core::awaitable<R> ready(R value) {
  co_return value;
}
inline core::awaitable<void> readyVoid() { co_return; }
template <class R>
core::awaitable<R> failWith(std::exception_ptr error) {
  co_await readyVoid();
  std::rethrow_exception(error);
}

inline std::shared_ptr<const Definition> define(IssueMessage description, DefinitionSite site) {
  return std::make_shared<const Definition>(Definition{std::move(description), site});
}

}  // namespace detail

template <detail::Placeholder P>
auto unimplemented(IssueMessage description, P placeholder, DefinitionSite site = DefinitionSite::current()) {
  return [definition = detail::define(std::move(description), site),
          placeholder = std::move(placeholder)](const auto&... arguments) {
    detail::reportCall(*definition, arguments...);
    return placeholder();
  };
}

template <class R>
auto unimplemented(IssueMessage description = {}, DefinitionSite site = DefinitionSite::current()) {
  return [definition = detail::define(std::move(description), site)](const auto&... arguments) -> R {
    throw UnimplementedFailure(detail::reportCall(*definition, arguments...));
  };
}

template <class R, class Make>
auto unimplemented(IssueMessage description, ThrownFailure<Make> failure,
                   DefinitionSite site = DefinitionSite::current()) {
  return [definition = detail::define(std::move(description), site),
          make = std::move(failure.make)](const auto&... arguments) -> R {
    detail::reportCall(*definition, arguments...);
    throw make();
  };
}

template <detail::Placeholder P>
auto unimplementedAsync(IssueMessage description, P placeholder, DefinitionSite site = DefinitionSite::current()) {
  using R = std::invoke_result_t<const P&>;
  return [definition = detail::define(std::move(description), site),
          placeholder = std::move(placeholder)](const auto&... arguments) -> core::awaitable<R> {
    // Evaluated before the first suspension, so the arguments need not outlive it.
    detail::reportCall(*definition, arguments...);
    if constexpr (std::is_void_v<R>) {
      placeholder();
      return detail::readyVoid();
    } else {
      return detail::ready<R>(placeholder());
    }
  };
}

template <class R>
auto unimplementedAsync(IssueMessage description = {}, DefinitionSite site = DefinitionSite::current()) {
  return [definition = detail::define(std::move(description), site)](const auto&... arguments) -> core::awaitable<R> {
    std::string evaluated = detail::reportCall(*definition, arguments...);
    return detail::failWith<R>(std::make_exception_ptr(UnimplementedFailure(std::move(evaluated))));
  };
}

template <class R, class Make>
auto unimplementedAsync(IssueMessage description, ThrownFailure<Make> failure,
                        DefinitionSite site = DefinitionSite::current()) {
  return [definition = detail::define(std::move(description), site),
          make = std::move(failure.make)](const auto&... arguments) -> core::awaitable<R> {
    detail::reportCall(*definition, arguments...);
    return detail::failWith<R>(std::make_exception_ptr(make()));
  };
}

template <detail::Placeholder P>
auto unimplementedValue(IssueMessage description, P placeholder, DefinitionSite site = DefinitionSite::current()) {
  detail::reportUnimplemented(detail::Definition{std::move(description), site}, std::nullopt);
  return placeholder();
}

}  // namespace pelk::issue_reporting
