#pragma once

#include <cstdint>
#include <string_view>

#include "Platform/Core/SourceFileID.h"

#if !defined(__clang__)
#include <source_location>
#endif

namespace pelk::issue_reporting {

// Where a report was made: the four values every report carries. The texts are static (they
// point into the compiler's file-name literals or other literals) and are never freed.
//
// As a defaulted parameter, `SourceLocation where = SourceLocation::current()` records the
// caller's location. g++ 12 has std::source_location but no __builtin_COLUMN; clang 14 has the
// builtins but cannot compile libstdc++'s std::source_location, hence the two spellings.
struct SourceLocation {
  // The module and file, without extension: "Realtime/RealtimeChannelV2".
  std::string_view fileID;
  std::string_view filePath;
  std::uint64_t line = 0;
  std::uint64_t column = 0;

#if defined(__clang__)
  static constexpr SourceLocation current(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE(),
                                          unsigned column = __builtin_COLUMN()) {
    return {fileIDOf(file), file, line, column};
  }
#else
  static constexpr SourceLocation current(std::source_location where = std::source_location::current()) {
    return {fileIDOf(where.file_name()), where.file_name(), where.line(), where.column()};
  }
#endif

  // See core::sourceFileID.
  static constexpr std::string_view fileIDOf(std::string_view path) { return core::sourceFileID(path); }
};

}  // namespace pelk::issue_reporting
