#pragma once

#include <exception>
#include <memory>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "Sources/IssueReporting/IssueMessage.h"
#include "Sources/IssueReporting/IssueSeverity.h"
#include "Sources/IssueReporting/SourceLocation.h"

namespace pelk::issue_reporting {

namespace detail {
// The five things a reporter type may supply, as const member functions:
//   1. void reportIssue(const IssueMessage&, IssueSeverity, const SourceLocation&) const
//   2. void reportError(const std::exception_ptr&, const IssueMessage&, const SourceLocation&) const
//   3. void expectIssue(const IssueMessage&, const SourceLocation&) const
//   4. void expectError(const std::exception_ptr&, const IssueMessage&, const SourceLocation&) const
//   5. void reportIssue(const IssueMessage&, const SourceLocation&) const
template <class R>
concept SuppliesReportIssue = requires(const R& reporter, const IssueMessage& message, IssueSeverity severity,
                                       const SourceLocation& location) {
  reporter.reportIssue(message, severity, location);
};
template <class R>
concept SuppliesReportError = requires(const R& reporter, const std::exception_ptr& error, const IssueMessage& message,
                                       const SourceLocation& location) {
  reporter.reportError(error, message, location);
};
template <class R>
concept SuppliesExpectIssue = requires(const R& reporter, const IssueMessage& message, const SourceLocation& location) {
  reporter.expectIssue(message, location);
};
template <class R>
concept SuppliesExpectError = requires(const R& reporter, const std::exception_ptr& error, const IssueMessage& message,
                                       const SourceLocation& location) {
  reporter.expectError(error, message, location);
};
template <class R>
concept SuppliesUnratedReportIssue = requires(const R& reporter, const IssueMessage& message,
                                              const SourceLocation& location) {
  reporter.reportIssue(message, location);
};

// The same members, callable on a mutable reporter.
template <class R>
concept MutableReportIssue = requires(R& reporter, const IssueMessage& message, IssueSeverity severity,
                                      const SourceLocation& location) {
  reporter.reportIssue(message, severity, location);
};
template <class R>
concept MutableReportError = requires(R& reporter, const std::exception_ptr& error, const IssueMessage& message,
                                      const SourceLocation& location) {
  reporter.reportError(error, message, location);
};
template <class R>
concept MutableExpectIssue = requires(R& reporter, const IssueMessage& message, const SourceLocation& location) {
  reporter.expectIssue(message, location);
};
template <class R>
concept MutableExpectError = requires(R& reporter, const std::exception_ptr& error, const IssueMessage& message,
                                      const SourceLocation& location) {
  reporter.expectError(error, message, location);
};
template <class R>
concept MutableUnratedReportIssue = requires(R& reporter, const IssueMessage& message, const SourceLocation& location) {
  reporter.reportIssue(message, location);
};

// A requirement supplied as a non-const member, which the fill-ins would silently replace.
template <class R>
concept HasNonConstRequirement = (MutableReportIssue<R> && !SuppliesReportIssue<R>) ||
                                 (MutableReportError<R> && !SuppliesReportError<R>) ||
                                 (MutableExpectIssue<R> && !SuppliesExpectIssue<R>) ||
                                 (MutableExpectError<R> && !SuppliesExpectError<R>) ||
                                 (MutableUnratedReportIssue<R> && !SuppliesUnratedReportIssue<R>);
}  // namespace detail

// Any reporter, held by value: a list of reporters of mixed types copies each one with the list.
// What a reporter type leaves out is filled in: expecting an issue or an error does nothing;
// reporting an error reports nothing; a report without a severity is a report with severity
// `error`, and a report with a severity drops it and becomes one without. A type must therefore
// supply at least one of the two reportIssue forms, or the two fill-ins would call each other for
// ever: that is refused at compile time.
//
// Thread-safety: a reporter is called from whichever thread reports; the type's own members must
// allow that. Copies share nothing.
class IssueReporter {
 public:
  template <class R>
  requires(!std::is_same_v<std::decay_t<R>, IssueReporter>)
      IssueReporter(R reporter)  // NOLINT(google-explicit-constructor): lists are written as {A{}, B{}}
      : model_(std::make_unique<Model<std::decay_t<R>>>(std::move(reporter))) {
    static_assert(detail::SuppliesReportIssue<std::decay_t<R>> || detail::SuppliesUnratedReportIssue<std::decay_t<R>>,
                  "An issue reporter must supply reportIssue(message, severity, location) or "
                  "reportIssue(message, location): the default of each one calls the other.");
    static_assert(!detail::HasNonConstRequirement<std::decay_t<R>>,
                  "An issue reporter's members must be const: a non-const one would be replaced by its default.");
  }

  IssueReporter(const IssueReporter& other) : model_(other.model_->clone()) {}
  IssueReporter& operator=(const IssueReporter& other) {
    if (this != &other) model_ = other.model_->clone();
    return *this;
  }
  IssueReporter(IssueReporter&&) noexcept = default;
  IssueReporter& operator=(IssueReporter&&) noexcept = default;

  void reportIssue(const IssueMessage& message, IssueSeverity severity, const SourceLocation& location) const {
    model_->reportIssue(message, severity, location);
  }
  void reportError(const std::exception_ptr& error, const IssueMessage& message, const SourceLocation& location) const {
    model_->reportError(error, message, location);
  }
  void expectIssue(const IssueMessage& message, const SourceLocation& location) const {
    model_->expectIssue(message, location);
  }
  void expectError(const std::exception_ptr& error, const IssueMessage& message, const SourceLocation& location) const {
    model_->expectError(error, message, location);
  }
  void reportIssue(const IssueMessage& message, const SourceLocation& location) const {
    model_->reportIssue(message, location);
  }

  // The held reporter, when it is of type R.
  template <class R>
  const R* target() const noexcept {
    if (model_->type() != typeid(R)) return nullptr;
    return &static_cast<const Model<R>*>(model_.get())->reporter;
  }

 private:
  struct Concept {
    virtual ~Concept() = default;
    virtual std::unique_ptr<Concept> clone() const = 0;
    virtual const std::type_info& type() const noexcept = 0;
    virtual void reportIssue(const IssueMessage&, IssueSeverity, const SourceLocation&) const = 0;
    virtual void reportError(const std::exception_ptr&, const IssueMessage&, const SourceLocation&) const = 0;
    virtual void expectIssue(const IssueMessage&, const SourceLocation&) const = 0;
    virtual void expectError(const std::exception_ptr&, const IssueMessage&, const SourceLocation&) const = 0;
    virtual void reportIssue(const IssueMessage&, const SourceLocation&) const = 0;
  };

  template <class R>
  struct Model final : Concept {
    explicit Model(R reporter) : reporter(std::move(reporter)) {}

    std::unique_ptr<Concept> clone() const override { return std::make_unique<Model>(reporter); }
    const std::type_info& type() const noexcept override { return typeid(R); }

    void reportIssue(const IssueMessage& message, IssueSeverity severity,
                     const SourceLocation& location) const override {
      if constexpr (detail::SuppliesReportIssue<R>) {
        reporter.reportIssue(message, severity, location);
      } else if constexpr (detail::SuppliesUnratedReportIssue<R>) {
        reporter.reportIssue(message, location);
      }
    }
    void reportError(const std::exception_ptr& error, const IssueMessage& message,
                     const SourceLocation& location) const override {
      if constexpr (detail::SuppliesReportError<R>) reporter.reportError(error, message, location);
    }
    void expectIssue(const IssueMessage& message, const SourceLocation& location) const override {
      if constexpr (detail::SuppliesExpectIssue<R>) reporter.expectIssue(message, location);
    }
    void expectError(const std::exception_ptr& error, const IssueMessage& message,
                     const SourceLocation& location) const override {
      if constexpr (detail::SuppliesExpectError<R>) reporter.expectError(error, message, location);
    }
    void reportIssue(const IssueMessage& message, const SourceLocation& location) const override {
      if constexpr (detail::SuppliesUnratedReportIssue<R>) {
        reporter.reportIssue(message, location);
      } else if constexpr (detail::SuppliesReportIssue<R>) {
        reporter.reportIssue(message, IssueSeverity::error, location);
      }
    }

    R reporter;
  };

  std::unique_ptr<Concept> model_;
};

}  // namespace pelk::issue_reporting
