#include "Pelk/Workspace/WidgetStyle.h"

#include <gtkmm/cssprovider.h>
#include <gtkmm/stylecontext.h>
#include <gtkmm/widget.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

namespace pelk {

void applyWidgetStyle(Gtk::Widget& widget, const std::string& declarations) {
  auto provider = Gtk::CssProvider::create();
  provider->load_from_data("* { " + declarations + " }");
  // Above the theme's rules, below a user's own style sheet.
  widget.get_style_context()->add_provider(provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

std::string cssColor(const RGBColor& color) {
  const auto channel = [](double value) { return std::to_string(std::lround(std::clamp(value, 0.0, 1.0) * 255)); };
  // to_chars: the opacity is written with a point whatever the user's locale.
  char opacity[32];
  const auto end = std::to_chars(opacity, opacity + sizeof opacity, std::clamp(color.opacity, 0.0, 1.0)).ptr;
  return "rgba(" + channel(color.red) + "," + channel(color.green) + "," + channel(color.blue) + "," +
         std::string(opacity, end) + ")";
}

RGBColor whiteLevel(double level) noexcept { return RGBColor{level, level, level, 1}; }

}  // namespace pelk
