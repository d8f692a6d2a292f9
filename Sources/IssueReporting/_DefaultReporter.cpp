/*
 * Routes each report by where the process runs: in a test run to the test framework's entry
 * points, in previews to standard output, and otherwise to the runtime-issues log, with expected
 * issues logged as info. The constructor finds the image the warnings belong to by walking the
 * loaded objects with dl_iterate_phdr.
 */
#include "Sources/IssueReporting/_DefaultReporter.h"

#include <link.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "Platform/Core/Logger.h"
#include "Sources/IssueReporting/DescribedError.h"
#include "Sources/IssueReporting/HostApplicationWarning.h"
#include "Sources/IssueReporting/IsTesting.h"
#include "Sources/IssueReporting/TestContext.h"
#include "Sources/IssueReporting/TestSupport.h"

namespace pelk::issue_reporting {

namespace {

constexpr std::string_view runtimeIssuesSubsystem = "com.apple.runtime-issues";

// Where an image's ELF header is mapped: the load segment that starts at file offset 0.
const void* headerOf(const dl_phdr_info& image) {
  // The PT_LOAD segment at file offset 0 holds the ELF header; the load bias plus p_vaddr is its
  // address, so bias B with p_vaddr 0 gives B.
  for (ElfW(Half) index = 0; index < image.dlpi_phnum; ++index) {
    const auto& segment = image.dlpi_phdr[index];
    if (segment.p_type == PT_LOAD && segment.p_offset == 0) {
      return reinterpret_cast<const void*>(image.dlpi_addr + segment.p_vaddr);
    }
  }
  return nullptr;
}

struct ImageSearch {
  bool mainOnly = false;
  const void* found = nullptr;
};

// dl_iterate_phdr stops at the first callback that returns nonzero, so returning 1 ends the walk
// and returning 0 moves on to the next object.
int visitImage(dl_phdr_info* image, std::size_t, void* data) {
  auto& search = *static_cast<ImageSearch*>(data);
  if (search.mainOnly) {
    // The loader lists the main program first.
    search.found = headerOf(*image);
    return 1;
  }
  // A null name reads as empty, so it cannot match.
  const std::string_view name = image->dlpi_name ? image->dlpi_name : "";
  if (name.ends_with("/SwiftUI")) {
    if (const void* header = headerOf(*image)) {
      search.found = header;
      return 1;
    }
  }
  return 0;
}

bool runningForPreviews() {
  const char* value = std::getenv("XCODE_RUNNING_FOR_PREVIEWS");
  // Only the exact value "1" counts; an unset variable, an empty value or any other value does
  // not.
  return value != nullptr && std::string_view(value) == "1";
}

// "🟣 fileID:line: text" and a line feed, in one write.
void printPreviewLine(const SourceLocation& location, const std::string& text) {
  const std::string line =
      "🟣 " + std::string(location.fileID) + ":" + std::to_string(location.line) + ": " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

void logRuntimeWarning(const SourceLocation& location, const std::string& text) {
  const core::Logger logger(runtimeIssuesSubsystem, _DefaultReporter::category(location.fileID));
  // The text is passed as an argument to "%@", not as the format itself.
  logger.fault("%@", text);
}

void logExpected(const SourceLocation& location, std::string text) {
  // In a test run the location is prefixed, as in "Mod/A.cpp:7: Issue expected".
  if (isTesting()) text = std::string(location.fileID) + ":" + std::to_string(location.line) + ": " + text;
  const core::Logger logger(_DefaultReporter::expectedIssuesSubsystem, _DefaultReporter::category(location.fileID));
  logger.info("%@", text);
}

std::string orDefault(std::optional<std::string> text, const char* fallback) {
  return text && !text->empty() ? std::move(*text) : std::string(fallback);
}

}  // namespace

_DefaultReporter::_DefaultReporter() {
  ImageSearch search;
  dl_iterate_phdr(visitImage, &search);
  _dso.value = search.found ? search.found : mainExecutableHeader();
}

const void* _DefaultReporter::mainExecutableHeader() {
  ImageSearch search{.mainOnly = true};
  dl_iterate_phdr(visitImage, &search);
  return search.found;
}

std::string _DefaultReporter::category(std::string_view fileID) {
  // find gives npos when there is no "/", and substr(0, npos) keeps the whole string: "Mod/A.cpp"
  // gives "Mod", and "A.cpp" gives "A.cpp".
  return std::string(fileID.substr(0, fileID.find('/')));
}

void _DefaultReporter::reportIssue(const IssueMessage& message, IssueSeverity severity,
                                   const SourceLocation& location) const {
  if (isTesting()) {
    auto text = message();
    const auto context = TestContext::current();
    // A missing context counts as not XCTest here, so it goes to _recordIssue with the raw text
    // and severity; XCTest gets the app-host warning and "" for an absent message.
    if (context && context->kind() == TestContext::Kind::xcTest) {
      _XCTFail(withAppHostWarning(text.value_or("")), location.filePath, location.line);
    } else {
      _recordIssue(text, severity, location);
    }
    return;
  }
  if (runningForPreviews()) {
    // Previews print even an empty message, unlike the log path, which falls back to "Issue
    // reported".
    printPreviewLine(location, message().value_or(""));
    return;
  }
  logRuntimeWarning(location, orDefault(message(), "Issue reported"));
}

void _DefaultReporter::reportError(const std::exception_ptr& error, const IssueMessage& message,
                                   const SourceLocation& location) const {
  if (isTesting()) {
    const auto context = TestContext::current();
    if (context && context->kind() == TestContext::Kind::xcTest) {
      _XCTFail(withAppHostWarning(caughtErrorText(error, message)), location.filePath, location.line);
    } else {
      // Non-XCTest runs receive the error and the evaluated message separately; the combined
      // caughtErrorText is built only for XCTest and outside tests.
      _recordError(error, message(), location);
    }
    return;
  }
  const std::string text = caughtErrorText(error, message);
  if (runningForPreviews()) {
    printPreviewLine(location, text);
    return;
  }
  logRuntimeWarning(location, text);
}

void _DefaultReporter::expectIssue(const IssueMessage& message, const SourceLocation& location) const {
  logExpected(location, orDefault(message(), "Issue expected"));
}

void _DefaultReporter::expectError(const std::exception_ptr& error, const IssueMessage& message,
                                   const SourceLocation& location) const {
  logExpected(location, caughtErrorText(error, message));
}

}  // namespace pelk::issue_reporting
