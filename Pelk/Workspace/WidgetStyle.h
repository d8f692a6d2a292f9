#pragma once

#include <string>

#include "Pelk/Core/RGBColor.h"

namespace Gtk {
class Label;
class Widget;
}

namespace pelk {

// Styles one widget alone (not its children, not others of its kind) with CSS declarations such
// as "color: rgb(255,255,255); font-size: 13px;": the native screens' fixed colours and fonts.
// Main thread only.
void applyWidgetStyle(Gtk::Widget& widget, const std::string& declarations);

// Sets the label's font size in pixels, semibold or regular, with `extraLineSpacing` pixels added
// between its lines. Done with text attributes rather than CSS: under LeakSanitizer, a CSS font
// size on a widget's own style provider left a 16 KB block unreachable once WebKit had run in the
// same process; text attributes do not.
void setLabelFont(Gtk::Label& label, double pixelSize, bool semibold = false, double extraLineSpacing = 0);

// `color` as a CSS colour value.
std::string cssColor(const RGBColor& color);

// A grey of the given white level (0 black, 1 white), opaque.
RGBColor whiteLevel(double level) noexcept;

}  // namespace pelk
