#pragma once

#include <string_view>

namespace pelk::core {

// The file identifier that issue reports and library log records carry for a source path: what
// follows the last "Sources/" folder (the module's folder, any subfolders and the file), or else
// the file's own folder and the file; the extension dropped. "…/Sources/Realtime/RealtimeChannelV2.cpp"
// gives "Realtime/RealtimeChannelV2". A substring of `path`, so it lives as long as the path does
// (the compiler's file-name literals live for the whole run).
constexpr std::string_view sourceFileID(std::string_view path) {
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

}  // namespace pelk::core
