// Arbitrary bytes read as a launch agent's property list (XML or binary) by the launchctl
// stand-in. Besides memory and undefined-behaviour faults, it stops when:
// - reading fails with anything but AgentDefinitionError;
// - a definition that reads breaks what the stand-in relies on: a label that is a safe file and
//   unit name, a program to run, absolute log paths.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "Tools/launchctl/AgentDefinition.h"
#include "Tools/launchctl/AgentDefinitionError.h"
#include "Tools/launchctl/PropertyListReader.h"

namespace {

using pelk::launchctl::AgentDefinition;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "PropertyListFuzzer: %s\n", what);
  std::abort();
}

bool isSafeLabel(const std::string& label) {
  if (label.empty() || label.size() > 200 || label.front() == '.' || label.front() == '-') return false;
  for (const char c : label) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                         c == '_' || c == ':' || c == '-';
    if (!allowed) return false;
  }
  return true;
}

bool isAbsentOrAbsolute(const std::optional<std::string>& path) { return !path || (!path->empty() && path->front() == '/'); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  AgentDefinition definition;
  try {
    definition = pelk::launchctl::PropertyListReader::parse(bytes, "fuzz.plist");
  } catch (const pelk::launchctl::AgentDefinitionError&) {
    return 0;
  } catch (...) {
    fail("a property list failed to read with an unexpected error");
  }
  if (!isSafeLabel(definition.label)) fail("a label that is no safe file or unit name was taken");
  if (definition.programArguments.empty() || definition.programArguments.front().empty()) {
    fail("a definition without a program was taken");
  }
  if (!isAbsentOrAbsolute(definition.standardOutPath) || !isAbsentOrAbsolute(definition.standardErrorPath)) {
    fail("a log path that is not absolute was taken");
  }
  return 0;
}
