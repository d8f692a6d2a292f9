#pragma once

#include <string_view>

#include "Sources/IssueReporting/SourceLocation.h"

namespace pelk::issue_reporting {

// Where an unimplemented closure or value was made: the source location and the name of the
// enclosing function. As a defaulted parameter, `DefinitionSite site = DefinitionSite::current()`
// records the caller's.
struct DefinitionSite {
  SourceLocation location;
  std::string_view function;

  static constexpr DefinitionSite current(const char* function = __builtin_FUNCTION(),
                                          SourceLocation location = SourceLocation::current()) {
    return {location, function};
  }
};

}  // namespace pelk::issue_reporting
