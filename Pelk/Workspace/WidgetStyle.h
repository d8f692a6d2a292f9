#pragma once

#include <string>

#include "Pelk/Core/RGBColor.h"

namespace Gtk {
class Widget;
}

namespace pelk {

// Styles one widget alone (not its children, not others of its kind) with CSS declarations such
// as "color: rgb(255,255,255); font-size: 13px;": the native screens' fixed colours and fonts.
// Main thread only.
void applyWidgetStyle(Gtk::Widget& widget, const std::string& declarations);

// `color` as a CSS colour value.
std::string cssColor(const RGBColor& color);

// A grey of the given white level (0 black, 1 white), opaque.
RGBColor whiteLevel(double level) noexcept;

}  // namespace pelk
