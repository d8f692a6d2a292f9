#pragma once

#include <exception>
#include <string>

#include "Sources/IssueReporting/IssueMessage.h"

namespace pelk::issue_reporting {

// An error of our own that says what it is in its own words: reports show description() rather
// than what(). Errors that are not of this kind are described by what(), or, when the thrown value
// is no std::exception, by a fixed text.
class DescribedError {
 public:
  virtual ~DescribedError() = default;
  virtual std::string description() const = 0;
};

// The description of a thrown value, as reports show it.
std::string describeError(const std::exception_ptr& error);

// "Caught error: " and the description, then ": " and the message when there is one. Evaluates
// the message once.
std::string caughtErrorText(const std::exception_ptr& error, const IssueMessage& message);

}  // namespace pelk::issue_reporting
