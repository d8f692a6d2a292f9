#pragma once

namespace pelk {

// The sizes of the main window's content and of its workspace, and the two persisted settings
// the workspace reads (nothing in the application writes them; a user's defaults store may).
// Pure; any thread.
struct WorkspaceLayout {
  WorkspaceLayout() = delete;

  static constexpr int minContentWidth = 800;
  static constexpr int minContentHeight = 600;
  static constexpr int minSidebarWidth = 160;
  static constexpr int maxSidebarWidth = 400;
  static constexpr int minWebViewWidth = 400;

  static constexpr const char* sidebarWidthKey = "sidebarWidth";
  static constexpr const char* sidebarVisibleKey = "sidebarVisible";
  static constexpr double defaultSidebarWidth = 220;
  static constexpr bool defaultSidebarVisible = true;

  // The sidebar's width for a wanted one (the stored "sidebarWidth", or where the divider was
  // dragged): kept between the sidebar's minimum and maximum. The split view has a minimum for
  // its children but no maximum, so the content applies this itself. Not a number gives the
  // default width.
  static int sidebarWidth(double wanted) noexcept;
};

}  // namespace pelk
