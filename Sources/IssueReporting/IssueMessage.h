#pragma once

#include <concepts>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace pelk::issue_reporting {

// A report's message, deferred: reporters evaluate it only when they use it, so callers may pass
// texts that are costly to build. Made from a text, from nothing (no message), or from a callable
// returning an optional text.
//
// Thread-safety: a value may be copied and evaluated from any thread; a callable given to it must
// allow that too.
class IssueMessage {
 public:
  IssueMessage() = default;
  IssueMessage(std::nullopt_t) {}
  IssueMessage(const char* text) : IssueMessage(std::string(text)) {}
  IssueMessage(std::string text) : make_([text = std::move(text)]() -> std::optional<std::string> { return text; }) {}
  template <class F>
  requires(std::is_invocable_r_v<std::optional<std::string>, F&> && !std::is_convertible_v<F, std::string> &&
           !std::same_as<std::decay_t<F>, IssueMessage>) IssueMessage(F make)
      : make_(std::move(make)) {}

  // The text, or nothing when the report has no message.
  std::optional<std::string> operator()() const { return make_ ? make_() : std::nullopt; }

 private:
  std::function<std::optional<std::string>()> make_;
};

}  // namespace pelk::issue_reporting
