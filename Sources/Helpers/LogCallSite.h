#pragma once

#include <cstdint>
#include <string_view>

#include "Platform/Core/SourceFileID.h"

namespace pelk::helpers {

// Where a library log call was made. As a defaulted parameter,
// `LogCallSite where = LogCallSite::current()` records the caller (the compiler builtins work
// in g++ and clang alike, unlike std::source_location). The texts point into the compiler's
// literals and are never freed.
struct LogCallSite {
  // The module and file, without extension: "Realtime/RealtimeClientV2".
  std::string_view fileID;
  std::string_view function;
  std::uint64_t line = 0;

  static constexpr LogCallSite current(const char* file = __builtin_FILE(),
                                       const char* function = __builtin_FUNCTION(),
                                       unsigned line = __builtin_LINE()) {
    return {fileIDOf(file), function, line};
  }

  // See core::sourceFileID.
  static constexpr std::string_view fileIDOf(std::string_view path) { return core::sourceFileID(path); }
};

}  // namespace pelk::helpers
