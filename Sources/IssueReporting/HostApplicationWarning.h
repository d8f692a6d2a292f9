#pragma once

#include <optional>
#include <string>

namespace pelk::issue_reporting {

// Test failures raised while tests run inside an application may come from the application's
// own start-up rather than from the test: such failures carry a warning that says so.
//
// The other platform asks whether the tests run in a host application (the main bundle is not the
// test tool's) and whether a test method is on the call stack. Here a test binary is its own
// test tool and nothing hosts it, and no test class can be found on the stack, so what remains
// is: in a test run, when the process runs an application (a default GApplication), the warning
// is added and names the application's id; otherwise the message is returned unchanged.
std::string withAppHostWarning(const std::string& message);

// The message with the warning added for an application of the given id (or of none).
std::string appendHostApplicationWarning(const std::string& message, const std::optional<std::string>& applicationId);

}  // namespace pelk::issue_reporting
