#pragma once

#include <string>

namespace pelk {

// Makes the menu bar's resources (the mark, the panel's style sheet) readable under
// "/com/pelk/desktop/menubar/". The library is static, so they are registered on first use rather
// than by a constructor the linker could drop. Idempotent; any thread.
void registerMenuBarResources();

// Where the menu bar's resources sit.
inline constexpr const char* menuBarResourcePrefix = "/com/pelk/desktop/menubar";
// The resource folder GTK's icon theme searches for the mark by its name.
inline constexpr const char* menuBarIconResourcePath = "/com/pelk/desktop/menubar/icons";
inline constexpr const char* menuBarStyleSheetResource = "/com/pelk/desktop/menubar/MenuBarView.css";

}  // namespace pelk
