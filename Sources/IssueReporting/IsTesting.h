#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace pelk::issue_reporting {

// Whether this process is a test run: decided once, on the first call (safe when several threads
// make it at once), from the environment and the arguments at that moment, and fixed from then on.
bool isTesting();

// The decision itself. True when any of "XCTestBundlePath", "XCTestBundleInjectPath",
// "XCTestConfigurationFilePath" or "XCTestSessionIdentifier" is set (present, whatever its value),
// or when an argument (the program's own path included), taken as a file path, has the last
// component "swiftpm-testing-helper", is exactly "--testing-library", has the last component
// "xctest", or has the extension "xctest".
bool isTestRun(const std::function<bool(const char* variable)>& isSet, const std::vector<std::string>& arguments);

// The process's arguments as it was started with them (argv[0] first), from /proc/self/cmdline;
// empty when that cannot be read.
std::vector<std::string> processArguments();

}  // namespace pelk::issue_reporting
