#include "Pelk/Account/GridTexture.h"

#include <cairomm/context.h>

namespace pelk {

GridTexture::GridTexture() {
  set_name("grid-texture");
  set_draw_func(sigc::mem_fun(*this, &GridTexture::draw));
}

std::vector<double> GridTexture::lineOffsets(double extent) {
  std::vector<double> offsets;
  // Counted, not summed, so that rounding never drops or adds the last line.
  for (int i = 0; i * spacing <= extent; ++i) offsets.push_back(i * spacing);
  return offsets;
}

void GridTexture::draw(const Cairo::RefPtr<Cairo::Context>& cr, int width, int height) {
  cr->push_group();
  cr->set_source_rgba(0, 0, 0, lineOpacity);
  cr->set_line_width(1);
  // Each line its own stroke, so crossings are not darker than the lines.
  for (double x : lineOffsets(width)) {
    cr->move_to(x, 0);
    cr->line_to(x, height);
    cr->stroke();
  }
  for (double y : lineOffsets(height)) {
    cr->move_to(0, y);
    cr->line_to(width, y);
    cr->stroke();
  }
  cr->pop_group_to_source();
  if (width <= 0 || height <= 0) return;
  // The mask: an ellipse over the bounds centred 40 % down, opaque to a fifth of its radius
  // (half the bounds) and clear from seven tenths of it.
  auto fade = Cairo::RadialGradient::create(0, 0, 0, 0, 0, 1);
  fade->add_color_stop_rgba(0.2, 0, 0, 0, 1);
  fade->add_color_stop_rgba(0.7, 0, 0, 0, 0);
  Cairo::Matrix toUnit = Cairo::scaling_matrix(2.0 / width, 2.0 / height);
  toUnit.translate(-0.5 * width, -0.4 * height);
  fade->set_matrix(toUnit);
  cr->mask(fade);
}

}  // namespace pelk
