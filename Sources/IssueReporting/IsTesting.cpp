/*
 * Decides whether the process is a test run: isTesting caches isTestRun's verdict on the real
 * environment and on the arguments processArguments splits out of /proc/self/cmdline; isTestRun
 * takes the variable lookup as a callable, so fixed inputs can drive it.
 */
#include "Sources/IssueReporting/IsTesting.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace pelk::issue_reporting {

namespace {

// The path's last component, ignoring trailing slashes, as file-path URLs see it.
std::filesystem::path lastComponent(std::string_view argument) {
  while (argument.size() > 1 && argument.back() == '/') argument.remove_suffix(1);
  return std::filesystem::path(argument).filename();
}

}  // namespace

bool isTestRun(const std::function<bool(const char* variable)>& isSet, const std::vector<std::string>& arguments) {
  for (const char* variable :
       {"XCTestBundlePath", "XCTestBundleInjectPath", "XCTestConfigurationFilePath", "XCTestSessionIdentifier"}) {
    if (isSet(variable)) return true;
  }
  for (const auto& argument : arguments) {
    const auto last = lastComponent(argument);
    if (last == "swiftpm-testing-helper") return true;
    if (argument == "--testing-library") return true;
    if (last == "xctest") return true;
    if (last.extension() == ".xctest") return true;
  }
  return false;
}

std::vector<std::string> processArguments() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<std::string> arguments;
  std::size_t start = 0;
  while (start < all.size()) {
    const std::size_t end = all.find('\0', start);
    // Each argument ends in a NUL, so the last one stops the loop at the end of the data; text
    // after the final NUL is taken whole.
    arguments.push_back(all.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return arguments;
}

bool isTesting() {
  static const bool testing =
      isTestRun([](const char* variable) { return std::getenv(variable) != nullptr; }, processArguments());
  return testing;
}

}  // namespace pelk::issue_reporting
