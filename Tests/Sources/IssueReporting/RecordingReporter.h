/*
 * Test double that records every call a reporter receives, together with the record type that
 * tests compare against. call() turns a requirement's arguments into a ReporterCall by evaluating
 * the message and describing the error. Each requirement of RecordingReporter appends one such
 * record to a CallLog. The log sits behind a shared_ptr, so every copy of a RecordingReporter
 * writes to the same log, and a mutex lets records arrive from other threads.
 */
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Sources/IssueReporting/DescribedError.h"
#include "Sources/IssueReporting/IssueMessage.h"
#include "Sources/IssueReporting/IssueSeverity.h"
#include "Sources/IssueReporting/SourceLocation.h"

namespace pelk::test {

// One call a reporter received: which requirement, the evaluated message, the severity (where the
// requirement has one), the error's description and the location.
struct ReporterCall {
  std::string requirement;  // "reportIssue", "reportError", "expectIssue", "expectError", "reportIssueUnrated"
  // Holds what message() evaluated to when the call was recorded, so a lazily built message is
  // stored as its text.
  std::optional<std::string> message;
  std::optional<issue_reporting::IssueSeverity> severity;
  // The describeError text rather than the exception_ptr, so records compare by value.
  std::optional<std::string> error;
  // Only fileID and line are kept from the location. filePath and column take no part in
  // comparisons.
  std::string fileID;
  std::uint64_t line = 0;

  // Memberwise equality over all six fields. EXPECT_EQ and ElementsAre rely on it.
  friend bool operator==(const ReporterCall&, const ReporterCall&) = default;
};

// The calls of every copy of one recording reporter (copies share the record).
class CallLog {
 public:
  // Appends under the lock, because reports can come from a pool thread while the test thread
  // reads.
  void add(ReporterCall call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  // Returns a copy taken under the lock, so callers can iterate it while other threads keep
  // adding.
  std::vector<ReporterCall> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<ReporterCall> calls_;
};

// A null error gives an empty error field. Otherwise describeError supplies the text, for example
// "it broke" for a thrown Failure.
inline ReporterCall call(std::string requirement, const issue_reporting::IssueMessage& message,
                         std::optional<issue_reporting::IssueSeverity> severity, const std::exception_ptr& error,
                         const issue_reporting::SourceLocation& location) {
  return {std::move(requirement),
          message(),
          severity,
          error ? std::optional<std::string>(issue_reporting::describeError(error)) : std::nullopt,
          std::string(location.fileID),
          location.line};
}

// Supplies all five requirements.
struct RecordingReporter {
  // Each default-constructed reporter gets its own log, and copies of it share that log. This is
  // how tests read what a list's copy received.
  std::shared_ptr<CallLog> log = std::make_shared<CallLog>();

  void reportIssue(const issue_reporting::IssueMessage& message, issue_reporting::IssueSeverity severity,
                   const issue_reporting::SourceLocation& location) const {
    log->add(call("reportIssue", message, severity, nullptr, location));
  }
  void reportError(const std::exception_ptr& error, const issue_reporting::IssueMessage& message,
                   const issue_reporting::SourceLocation& location) const {
    log->add(call("reportError", message, std::nullopt, error, location));
  }
  void expectIssue(const issue_reporting::IssueMessage& message,
                   const issue_reporting::SourceLocation& location) const {
    log->add(call("expectIssue", message, std::nullopt, nullptr, location));
  }
  void expectError(const std::exception_ptr& error, const issue_reporting::IssueMessage& message,
                   const issue_reporting::SourceLocation& location) const {
    log->add(call("expectError", message, std::nullopt, error, location));
  }
  // The overload without a severity. It is recorded under its own name, "reportIssueUnrated", so
  // it stays apart from the rated report.
  void reportIssue(const issue_reporting::IssueMessage& message,
                   const issue_reporting::SourceLocation& location) const {
    log->add(call("reportIssueUnrated", message, std::nullopt, nullptr, location));
  }
};

}  // namespace pelk::test
