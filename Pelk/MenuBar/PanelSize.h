#pragma once

namespace pelk {

// The panel's fixed width, and the most of a tab's content it shows before scrolling: what the
// tabs size their first screenful by.
struct PanelSize {
  static constexpr int width = 320;
  static constexpr int maxContentHeight = 360;
};

}  // namespace pelk
