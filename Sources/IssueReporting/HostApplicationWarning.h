#pragma once

#include <optional>
#include <string>

namespace pelk::issue_reporting {

// Test failures raised while tests run inside an application may come from the application's
// own start-up rather than from the test: such failures carry a warning that says so.
//
// There is no host application for tests on Linux: a test binary is its own test tool, and no
// test class can be recognised on the call stack. What remains of the check: in a test run whose
// process also runs an application (a default GApplication exists), the warning is added and names
// the application's id; otherwise the message comes back unchanged.
std::string withAppHostWarning(const std::string& message);

// The message with the warning added for an application of the given id (or of none).
std::string appendHostApplicationWarning(const std::string& message, const std::optional<std::string>& applicationId);

}  // namespace pelk::issue_reporting
