#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "Pelk/Workspace/DroppedFile.h"

namespace pelk {

// The texts a file drop hands the page: the two messages' payloads and the script that asks the
// page which of its folders lies under the drop point.
//
// Thread-safety: stateless; every function may run on any thread.
class FileDropScripts {
 public:
  // The page attribute that marks an element as standing for one of the page's folders.
  static constexpr const char* folderAttribute = "data-file-drop-folder-path";

  struct Point {
    double x = 0;
    double y = 0;
    friend bool operator==(const Point&, const Point&) = default;
  };

  // {"isDragging": isDragging}, the payload of "nativeDragStateChanged".
  static nlohmann::json dragStatePayload(bool isDragging);

  // The payload of "filesDropped": always "files"; "skippedTooLarge" only when 1 or more;
  // "targetDirectory" only for a non-empty folder.
  static nlohmann::json filesDroppedPayload(const std::vector<DroppedFile>& files, long skippedTooLarge,
                                            const std::optional<std::string>& targetDirectory);

  // The drop point in the page's coordinates: (x, y) within a view of `width` × `height`, each
  // clamped to the view's bounds. GTK's origin is the top-left corner, as the page's is, so no
  // axis is turned over; no correction is made for the page's zoom.
  static Point clampedPoint(Point point, double width, double height);

  // The five-line script whose value is the "data-file-drop-folder-path" of the nearest element at
  // or above the one under `point`, or null (no such element, or an empty value).
  static std::string hitTestScript(Point point);

  // `value` in the shortest form that reads back as the same double, always with a fraction:
  // "120.0", "75.5".
  static std::string coordinateText(double value);
};

}  // namespace pelk
