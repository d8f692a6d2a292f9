#include "Pelk/Workspace/WidgetStyle.h"

#include <gtk/gtk.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/label.h>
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

void setLabelFont(Gtk::Label& label, double pixelSize, bool semibold, double extraLineSpacing) {
  PangoAttrList* attributes = pango_attr_list_new();
  pango_attr_list_insert(attributes, pango_attr_size_new_absolute(int(pixelSize * PANGO_SCALE)));
  if (semibold) pango_attr_list_insert(attributes, pango_attr_weight_new(PANGO_WEIGHT_SEMIBOLD));
  if (extraLineSpacing > 0) {
    // The font's own line height (about 1.2 times its size) and the extra space.
    const double lineHeight = pixelSize * 1.2 + extraLineSpacing;
    pango_attr_list_insert(attributes, pango_attr_line_height_new_absolute(int(lineHeight * PANGO_SCALE)));
  }
  gtk_label_set_attributes(label.gobj(), attributes);
  pango_attr_list_unref(attributes);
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
