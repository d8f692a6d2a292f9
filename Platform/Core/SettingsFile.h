#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace pelk::core {

// The text of the settings store's file (see SettingsStore), both ways: one JSON object of the
// settings, pretty-printed with two spaces and a final line feed.
//
// read gives the object, or why the text is none: "not valid JSON", "not a JSON object" or
// "nested too deeply" (more than maxDepth levels of arrays and objects, the object itself
// included: writing the values back walks them recursively on the thread that changed a setting,
// and the indentation alone makes a small file grow with the square of its depth; what the
// application stores is never nested). write turns text that is not valid UTF-8 into U+FFFD
// rather than failing the whole file.
//
// Thread-safety: pure functions.
class SettingsFile {
 public:
  static constexpr int maxDepth = 64;

  struct Reading {
    std::optional<nlohmann::json> values;  // an object, when the text is one
    std::string problem;                   // empty when `values` is set
  };

  static Reading read(std::string_view text);
  static std::string write(const nlohmann::json& values);
};

}  // namespace pelk::core
