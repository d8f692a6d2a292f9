#pragma once

#include <cstdint>
#include <string_view>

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

  // The same rule as issue reports' file identifiers: what follows the last "Sources/" folder,
  // or else the file's own folder and the file; the extension dropped.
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

}  // namespace pelk::helpers
