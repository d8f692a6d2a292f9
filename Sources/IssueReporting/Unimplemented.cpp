/*
 * Builds and reports the error-severity issue for one use of an unimplemented closure or value,
 * and returns the description so a throwing closure can carry the same text.
 */
#include "Sources/IssueReporting/Unimplemented.h"

namespace pelk::issue_reporting::detail {

std::string reportUnimplemented(const Definition& definition, std::optional<std::string> arguments) {
  // The description is evaluated once here, so the reported message and the returned string match.
  const std::string description = definition.description().value_or("");
  const auto& site = definition.site;
  reportIssue(
      [description, function = std::string(site.function), fileID = std::string(site.location.fileID),
       line = site.location.line, arguments = std::move(arguments)]() -> std::optional<std::string> {
        std::string text = "Unimplemented";
        if (!description.empty()) text += ": " + description;
        text += " …\n\n  Defined in '" + function + "' at:\n    " + fileID + ":" + std::to_string(line);
        if (arguments) text += "\n\n  Invoked with:\n    " + *arguments;
        return text;
      },
      IssueSeverity::error, site.location);
  return description;
}

}  // namespace pelk::issue_reporting::detail
