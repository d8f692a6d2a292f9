/*
 * Parses settings text with nlohmann::json, accepting only an object at most maxDepth levels deep,
 * and prints values back indented by two spaces.
 */
#include "Platform/Core/SettingsFile.h"

#include <algorithm>
#include <utility>

namespace pelk::core {

SettingsFile::Reading SettingsFile::read(std::string_view text) {
  int depth = 0;
  // The callback sees each event's nesting level; it only records the deepest and returns true, so
  // every value is kept.
  const auto measure = [&depth](int level, nlohmann::json::parse_event_t, nlohmann::json&) {
    depth = std::max(depth, level);
    return true;
  };
  nlohmann::json parsed = nlohmann::json::parse(text, measure, false);
  if (parsed.is_discarded()) return {std::nullopt, "not valid JSON"};
  if (!parsed.is_object()) return {std::nullopt, "not a JSON object"};
  // The depth is checked only after the whole text has parsed.
  if (depth > maxDepth) return {std::nullopt, "nested too deeply"};
  return {std::move(parsed), {}};
}

std::string SettingsFile::write(const nlohmann::json& values) {
  return values.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace pelk::core
