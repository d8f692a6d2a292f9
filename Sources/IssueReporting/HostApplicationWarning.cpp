/*
 * Builds the host-application warning for test failure messages: withAppHostWarning adds it only
 * in a test run with a default GApplication, and appendHostApplicationWarning composes it, naming
 * the application id when GIO gives one.
 */
#include "Sources/IssueReporting/HostApplicationWarning.h"

#include <gio/gio.h>

#include "Sources/IssueReporting/IsTesting.h"

namespace pelk::issue_reporting {

namespace {
// The project's own page on it; there is no hosted documentation site to point at.
constexpr const char* gotchasAddress = "README.md, section \"Testing gotchas\"";
}  // namespace

std::string appendHostApplicationWarning(const std::string& message, const std::optional<std::string>& applicationId) {
  std::string warning = "This issue was emitted from tests running in a host application";
  if (applicationId) warning += " (" + *applicationId + ")";
  warning +=
      ".\n\nThis can lead to false positives, where failures could have emitted from live application code at "
      "launch time, and not from the current test.\n\nFor more information (and workarounds), see \"Testing "
      "gotchas\":\n\n";
  warning += gotchasAddress;
  // An empty message yields the warning alone; otherwise the message comes first, then a separator
  // line, then the warning.
  if (message.empty()) return warning;
  return message + "\n\n━━┉┅\n" + warning;
}

std::string withAppHostWarning(const std::string& message) {
  // isTesting is checked first, so outside tests GIO is never queried.
  if (!isTesting()) return message;
  GApplication* application = g_application_get_default();
  if (application == nullptr) return message;
  const char* id = g_application_get_application_id(application);
  return appendHostApplicationWarning(message, id ? std::optional<std::string>(id) : std::nullopt);
}

}  // namespace pelk::issue_reporting
