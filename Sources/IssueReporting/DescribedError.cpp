/*
 * Turns a thrown value into report text: describeError rethrows it to pick description(), what()
 * or a fixed text, and caughtErrorText adds the prefix and the optional message.
 */
#include "Sources/IssueReporting/DescribedError.h"

namespace pelk::issue_reporting {

std::string describeError(const std::exception_ptr& error) {
  // A null pointer reads "nil" instead of being rethrown.
  if (!error) return "nil";
  try {
    std::rethrow_exception(error);
  } catch (const DescribedError& described) {
    return described.description();
  } catch (const std::exception& standard) {
    return standard.what();
  } catch (...) {
    return "A thrown value that is not a std::exception";
  }
}

std::string caughtErrorText(const std::exception_ptr& error, const IssueMessage& message) {
  std::string text = "Caught error: " + describeError(error);
  if (auto evaluated = message()) text += ": " + *evaluated;
  return text;
}

}  // namespace pelk::issue_reporting
