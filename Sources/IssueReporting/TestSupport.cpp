/*
 * Bridges reports to a test-support library found at run time. lookUp finds each symbol in the
 * running program and checks the abi tag; expect then checks the shape tag before the working
 * function is cast and called. Any mismatch aborts with a message naming the symbol. A missing
 * symbol instead writes one standard-error line ending in fixLine, and the operation falls back as
 * its declaration says.
 */
#include "Sources/IssueReporting/TestSupport.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "Sources/IssueReporting/TestSupportEntryPoints.h"

namespace pelk::issue_reporting {

namespace {

using namespace test_support;

// The two leading newlines leave a blank line before this text, still inside the one write.
constexpr std::string_view fixLine =
    "\n\nTo fix this, add \"IssueReportingTestHooks\" as a dependency to your test target.";

// One write, so lines of concurrent reports do not interleave.
void writeLine(std::string text) {
  // The newline is added to the owned copy so the terminator goes out with the text; a partial
  // write resumes from the unwritten rest.
  text += '\n';
  std::string_view rest = text;
  while (!rest.empty()) {
    const ssize_t written = ::write(STDERR_FILENO, rest.data(), rest.size());
    // A failed or zero-byte write ends the loop and drops what is left.
    if (written <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
}

// Reached on an abi, null-function or shape mismatch, since calling through a pointer of the wrong
// function type has no defined result.
[[noreturn]] void brokenContract(const char* symbol) {
  std::fprintf(stderr, "Fatal error: the test-support entry point %s yields a function of another shape\n", symbol);
  std::abort();
}

// The entry point's value, or none when the program has no such symbol. Looked up anew each time.
std::optional<EntryPointValue> lookUp(const char* symbol) {
  // dlopen with a null name gives a handle to the main program, whose dlsym also searches
  // libraries in the global symbol scope.
  void* program = ::dlopen(nullptr, RTLD_LAZY);
  if (program == nullptr) return std::nullopt;
  void* found = ::dlsym(program, symbol);
  ::dlclose(program);
  if (found == nullptr) return std::nullopt;
  // The found address is called as an EntryPoint to obtain the abi tag, the shape tag and the
  // working function.
  const EntryPointValue value = reinterpret_cast<EntryPoint>(found)();
  if (value.abi != abiVersion || value.function == nullptr) brokenContract(symbol);
  return value;
}

template <class Function>
Function expect(const EntryPointValue& value, Shape shape, const char* symbol) {
  if (value.shape != shape) brokenContract(symbol);
  return reinterpret_cast<Function>(value.function);
}

std::string missingTesting(const SourceLocation& location, std::string_view what) {
  return std::string(location.fileID) + ":" + std::to_string(location.line) + ": " + std::string(what) +
         " was recorded without linking the Testing framework." + std::string(fixLine);
}

std::string text(std::string_view view) { return std::string(view); }
// The contract passes line and column as signed 64-bit numbers; this converts the unsigned fields
// by a plain cast.
std::int64_t signedNumber(std::uint64_t value) { return static_cast<std::int64_t>(value); }

}  // namespace

void _recordIssue(const std::optional<std::string>& message, IssueSeverity severity, const SourceLocation& location) {
  const auto entry = lookUp(PELK_TEST_SUPPORT_RECORD_ISSUE);
  if (!entry) {
    writeLine(missingTesting(location, "An issue"));
    return;
  }
  // This entry point may yield either of two shapes: the one with severity gets the severity as
  // its number (0 or 1), and any other tag must be recordIssue, which receives no severity.
  if (entry->shape == Shape::recordIssueWithSeverity) {
    reinterpret_cast<RecordIssueWithSeverity>(entry->function)(
        message, static_cast<std::int64_t>(severity), text(location.fileID), text(location.filePath),
        signedNumber(location.line), signedNumber(location.column));
    return;
  }
  expect<RecordIssue>(*entry, Shape::recordIssue, PELK_TEST_SUPPORT_RECORD_ISSUE)(
      message, text(location.fileID), text(location.filePath), signedNumber(location.line),
      signedNumber(location.column));
}

void _recordError(const std::exception_ptr& error, const std::optional<std::string>& message,
                  const SourceLocation& location) {
  const auto entry = lookUp(PELK_TEST_SUPPORT_RECORD_ERROR);
  if (!entry) {
    writeLine(missingTesting(location, "An issue"));
    return;
  }
  expect<RecordError>(*entry, Shape::recordError, PELK_TEST_SUPPORT_RECORD_ERROR)(
      error, message, text(location.fileID), text(location.filePath), signedNumber(location.line),
      signedNumber(location.column));
}

void _withKnownIssue(const std::optional<std::string>& message, bool isIntermittent, const SourceLocation& location,
                     const std::function<void()>& body) {
  const auto entry = lookUp(PELK_TEST_SUPPORT_WITH_KNOWN_ISSUE);
  if (!entry) {
    writeLine(missingTesting(location, "A known issue"));
    // Without the framework the body still runs once, and whatever it throws is swallowed, as the
    // framework's own function never throws.
    try {
      body();
    } catch (...) {
    }
    return;
  }
  expect<WithKnownIssue>(*entry, Shape::withKnownIssue, PELK_TEST_SUPPORT_WITH_KNOWN_ISSUE)(
      message, isIntermittent, text(location.fileID), text(location.filePath), signedNumber(location.line),
      signedNumber(location.column), body);
}

core::awaitable<void> _withKnownIssueAsyncIsolated(std::optional<std::string> message, bool isIntermittent,
                                                   Isolation isolation, SourceLocation location,
                                                   std::function<core::awaitable<void>()> body) {
  const auto entry = lookUp(PELK_TEST_SUPPORT_WITH_KNOWN_ISSUE_ASYNC_ISOLATED);
  if (!entry) {
    writeLine(missingTesting(location, "A known issue"));
    try {
      auto run = detail::runIsolated(std::move(isolation), std::move(body));
      co_await std::move(run);
    } catch (...) {
    }
    co_return;
  }
  const auto function = expect<WithKnownIssueAsyncIsolated>(*entry, Shape::withKnownIssueAsyncIsolated,
                                                            PELK_TEST_SUPPORT_WITH_KNOWN_ISSUE_ASYNC_ISOLATED);
  // The test-support library knows nothing of executors: it gets a body that hops by itself.
  std::function<core::awaitable<void>()> isolated = [isolation, body = std::move(body)] {
    // The lambda keeps its own copy of isolation because the same value also goes to the framework
    // function below, for the record.
    return detail::runIsolated(isolation, body);
  };
  // Named, not a temporary: g++ 12 may destroy temporaries of a co_await expression twice.
  auto run = function(std::move(message), isIntermittent, isolation, text(location.fileID), text(location.filePath),
                      signedNumber(location.line), signedNumber(location.column), std::move(isolated));
  co_await std::move(run);
}

std::optional<_Test> _currentTest() {
  const auto entry = lookUp(PELK_TEST_SUPPORT_CURRENT_TEST);
  if (!entry) return std::nullopt;
  return expect<CurrentTest>(*entry, Shape::currentTest, PELK_TEST_SUPPORT_CURRENT_TEST)();
}

void _XCTFail(const std::string& message, std::string_view file, std::uint64_t line) {
  const auto entry = lookUp(PELK_TEST_SUPPORT_XCT_FAIL);
  if (!entry) {
    std::string notice = std::string(file) + ":" + std::to_string(line) +
                         ": A failure was recorded without linking the XCTest framework";
    // The colon and message are added only for a non-empty message, so an empty one ends the
    // notice at the framework name.
    if (!message.empty()) notice += ": " + message;
    writeLine(notice + std::string(fixLine));
    return;
  }
  expect<XCTFail>(*entry, Shape::xctFail, PELK_TEST_SUPPORT_XCT_FAIL)(message, file, line);
}

void _XCTExpectFailure(const std::optional<std::string>& failureReason, std::optional<bool> enabled,
                       std::optional<bool> strict, std::string_view file, std::uint64_t line,
                       const std::function<void()>& failingBlock) {
  const auto entry = lookUp(PELK_TEST_SUPPORT_XCT_EXPECT_FAILURE);
  if (!entry) {
    writeLine(std::string(file) + ":" + std::to_string(line) +
              ": An expected failure was recorded without linking the XCTest framework." + std::string(fixLine));
    // Called outside any try, so what it throws reaches the caller directly.
    failingBlock();
    return;
  }
  const auto function = expect<XCTExpectFailure>(*entry, Shape::xctExpectFailure, PELK_TEST_SUPPORT_XCT_EXPECT_FAILURE);
  // The framework sees a block that never throws; what the caller's block throws comes back to
  // the caller afterwards.
  std::exception_ptr thrown;
  // Captures thrown and failingBlock by reference, which holds because function runs the block
  // before it returns.
  const std::function<void()> recording = [&] {
    try {
      failingBlock();
    } catch (...) {
      thrown = std::current_exception();
    }
  };
  try {
    function(failureReason, enabled, strict, recording);
  } catch (...) {
    // A throw here comes from the framework function itself, since recording never lets one out.
    std::fprintf(stderr, "Fatal error: the test framework's expected-failure function threw\n");
    std::abort();
  }
  // Rethrown only after the framework has returned, so the framework saw a block that finished
  // normally.
  if (thrown) std::rethrow_exception(thrown);
}

}  // namespace pelk::issue_reporting
