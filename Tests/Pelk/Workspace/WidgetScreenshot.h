#pragma once

#include <filesystem>
#include <string>

namespace Gtk {
class Widget;
}

namespace pelk::test {

// Renders `widget` (shown, in a window with a renderer) as it looks now and saves it as
// NAME.png in the build's screenshots folder, for people to look at; returns the file, or an
// empty path when nothing could be rendered. Never compared against anything.
std::filesystem::path saveWidgetScreenshot(Gtk::Widget& widget, const std::string& name);

}  // namespace pelk::test
