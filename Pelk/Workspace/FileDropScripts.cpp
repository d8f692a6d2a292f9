/*
 * Builds the drop's page payloads with nlohmann::json and the hit-test JavaScript; handleDrop
 * clamps the point with clampedPoint before its coordinates are written into the script.
 */
#include "Pelk/Workspace/FileDropScripts.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace pelk {

nlohmann::json FileDropScripts::dragStatePayload(bool isDragging) { return {{"isDragging", isDragging}}; }

nlohmann::json FileDropScripts::filesDroppedPayload(const std::vector<DroppedFile>& files, long skippedTooLarge,
                                                    const std::optional<std::string>& targetDirectory) {
  nlohmann::json records = nlohmann::json::array();
  for (const auto& file : files) records.push_back(file.toJSON());
  nlohmann::json payload{{"files", std::move(records)}};
  // A count of zero or less leaves the key out instead of sending 0.
  if (skippedTooLarge >= 1) payload["skippedTooLarge"] = skippedTooLarge;
  if (targetDirectory && !targetDirectory->empty()) payload["targetDirectory"] = *targetDirectory;
  return payload;
}

FileDropScripts::Point FileDropScripts::clampedPoint(Point point, double width, double height) {
  return {std::min(width, std::max(0.0, point.x)), std::min(height, std::max(0.0, point.y))};
}

std::string FileDropScripts::coordinateText(double value) {
  std::array<char, 64> buffer{};
  // std::to_chars with no format gives the shortest text that reads back as the same double, and
  // 64 characters hold any such text.
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  std::string text(buffer.data(), result.ptr);
  // An exponent ("1e+21"), "inf" and "nan" keep the form they have.
  if (text.find_first_of(".en") == std::string::npos) text += ".0";
  return text;
}

std::string FileDropScripts::hitTestScript(Point point) {
  return "(() => {\n"
         "    const el = document.elementFromPoint(" +
         coordinateText(point.x) + ", " + coordinateText(point.y) +
         ");\n"
         "    const target = el?.closest?.('[data-file-drop-folder-path]');\n"
         "    return target?.getAttribute('data-file-drop-folder-path') || null;\n"
         "})()";
}

}  // namespace pelk
