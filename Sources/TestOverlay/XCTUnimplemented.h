#pragma once

#include <string>
#include <type_traits>
#include <utility>

#include "Platform/Core/Asio.h"
#include "Sources/IssueReporting/DefinitionSite.h"
#include "Sources/IssueReporting/IssueMessage.h"
#include "Sources/IssueReporting/Unimplemented.h"
#include "Sources/TestOverlay/GeneratePlaceholder.h"

namespace pelk::test_overlay {

// The older spellings of IssueReporting's unimplemented closures, kept for code written against
// them. Each call reports one error-severity issue, as unimplemented does, then:
//
//   XCTUnimplemented(description, placeholder)         returns placeholder()
//   XCTUnimplemented<R>(description)                   returns generatePlaceholder<R>() (void: nothing)
//   XCTUnimplementedThrowing<R>(description)           throws UnimplementedFailure{description}
//   XCTUnimplementedAsync<R>(description)              an awaitable giving generatePlaceholder<R>()
//   XCTUnimplementedAsyncThrowing<R>(description)      an awaitable throwing UnimplementedFailure
//
// The generating forms report with column 0; when R has no placeholder the process stops with
// "unimplemented(<description, quoted>)" and the advice to give one, attributed to the place
// the closure was made. The last form always says it was made in "TestOverlay/Deprecations".
//
// Thread-safety: a closure may be called from any thread at once; its description and
// placeholder must allow that.

namespace detail {

// Stops the process: no placeholder of the closure's result type exists.
[[noreturn]] void placeholderMissing(const std::string& description, const issue_reporting::DefinitionSite& site);

// Where the description-only asynchronous throwing form says it was made.
issue_reporting::DefinitionSite asyncThrowingSite();

template <class R>
R placeholderOrStop(const std::string& description, const issue_reporting::DefinitionSite& site) {
  if constexpr (std::is_void_v<R>) {
    return;
  } else {
    try {
      return generatePlaceholder<R>();
    } catch (const PlaceholderGenerationFailure&) {
      placeholderMissing(description, site);
    }
  }
}

inline issue_reporting::DefinitionSite atColumnZero(issue_reporting::DefinitionSite site) {
  site.location.column = 0;
  return site;
}

}  // namespace detail

template <issue_reporting::detail::Placeholder P>
[[deprecated("Use IssueReporting's unimplemented instead.")]] auto XCTUnimplemented(
    issue_reporting::IssueMessage description, P placeholder,
    issue_reporting::DefinitionSite site = issue_reporting::DefinitionSite::current()) {
  return issue_reporting::unimplemented(std::move(description), std::move(placeholder), site);
}

template <class R>
[[deprecated("Use IssueReporting's unimplemented with a placeholder instead.")]] auto XCTUnimplemented(
    issue_reporting::IssueMessage description = {},
    issue_reporting::DefinitionSite site = issue_reporting::DefinitionSite::current()) {
  return [definition = issue_reporting::detail::define(std::move(description), detail::atColumnZero(site))](
             const auto&... arguments) -> R {
    const std::string evaluated = issue_reporting::detail::reportCall(*definition, arguments...);
    return detail::placeholderOrStop<R>(evaluated, definition->site);
  };
}

template <class R>
[[deprecated("Use IssueReporting's unimplemented instead.")]] auto XCTUnimplementedThrowing(
    issue_reporting::IssueMessage description = {},
    issue_reporting::DefinitionSite site = issue_reporting::DefinitionSite::current()) {
  return issue_reporting::unimplemented<R>(std::move(description), site);
}

template <class R>
[[deprecated("Use IssueReporting's unimplementedAsync with a placeholder instead.")]] auto XCTUnimplementedAsync(
    issue_reporting::IssueMessage description = {},
    issue_reporting::DefinitionSite site = issue_reporting::DefinitionSite::current()) {
  return [definition = issue_reporting::detail::define(std::move(description), detail::atColumnZero(site))](
             const auto&... arguments) -> core::awaitable<R> {
    // Reported and generated before the first suspension, so the arguments need not outlive it.
    const std::string evaluated = issue_reporting::detail::reportCall(*definition, arguments...);
    if constexpr (std::is_void_v<R>) {
      return issue_reporting::detail::readyVoid();
    } else {
      return issue_reporting::detail::ready<R>(detail::placeholderOrStop<R>(evaluated, definition->site));
    }
  };
}

template <class R>
[[deprecated("Use IssueReporting's unimplementedAsync instead.")]] auto XCTUnimplementedAsyncThrowing(
    issue_reporting::IssueMessage description = {}) {
  return issue_reporting::unimplementedAsync<R>(std::move(description), detail::asyncThrowingSite());
}

}  // namespace pelk::test_overlay
