#pragma once

#include <optional>

namespace pelk {

// The main window's size when the scene is built: four fifths of the main screen's visible
// frame, at most 1440 by 900; 1280 by 800 when there is no main screen. There is no lower bound:
// a small screen gives a proportionally small window.
struct MainWindowDefaultSize {
  int width = 0;
  int height = 0;

  // Each dimension takes the main screen separately, so either may be missing on its own.
  static MainWindowDefaultSize forScreen(std::optional<double> visibleWidth, std::optional<double> visibleHeight);

  friend bool operator==(const MainWindowDefaultSize&, const MainWindowDefaultSize&) = default;
};

}  // namespace pelk
