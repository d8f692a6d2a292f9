#include "Sources/TestOverlay/XCTUnimplemented.h"

#include <cstdio>
#include <cstdlib>

#include "Sources/ConcurrencyExtras/AnyHashableSendable.h"

namespace pelk::test_overlay::detail {

void placeholderMissing(const std::string& description, const issue_reporting::DefinitionSite& site) {
  std::string message = "unimplemented(";
  if (!description.empty()) message += concurrency_extras::detail::quote(description);
  message += ")\n\nTo suppress this crash, provide an explicit \"placeholder\".";
  const std::string line = std::string(site.location.filePath) + ":" + std::to_string(site.location.line) +
                           ": Fatal error: " + message + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  std::abort();
}

issue_reporting::DefinitionSite asyncThrowingSite() {
  // The place the shim had on the platform these libraries come from, which its reports have
  // always named; the path is this file's own.
  return {issue_reporting::SourceLocation{"TestOverlay/Deprecations", __FILE__, 559, 16}, "XCTUnimplemented(_:)"};
}

}  // namespace pelk::test_overlay::detail
