#pragma once

#include <cstdint>
#include <string_view>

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

  // The file identifier of a source path: what follows the last "Sources/" folder (the module's
  // folder, any subfolders and the file), or else the file's own folder and the file; the
  // extension is dropped. A substring of `path`, so it lives as long as the path does.
  static constexpr std::string_view fileIDOf(std::string_view path) {
    std::string_view rest = path;
    constexpr std::string_view sources = "Sources/";
    if (auto at = path.rfind(sources); at != std::string_view::npos && (at == 0 || path[at - 1] == '/')) {
      rest = path.substr(at + sources.size());
    } else if (auto last = path.rfind('/'); last != std::string_view::npos && last > 0) {
      auto parent = path.rfind('/', last - 1);
      rest = path.substr(parent == std::string_view::npos ? 0 : parent + 1);
    }
    auto slash = rest.rfind('/');
    auto dot = rest.rfind('.');
    if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) rest = rest.substr(0, dot);
    return rest;
  }
};

}  // namespace pelk::issue_reporting
