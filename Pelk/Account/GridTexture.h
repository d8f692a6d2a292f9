#pragma once

#include <gtkmm/drawingarea.h>

#include <vector>

namespace pelk {

// A faint grid of 1-point lines every 48 points, fully visible in an ellipse a little above the
// middle and fading out before the edges. It fills whatever area its parent gives it.
//
// Thread-safety: main thread only (GTK); lineOffsets() is pure.
class GridTexture : public Gtk::DrawingArea {
 public:
  GridTexture();

  static constexpr double spacing = 48;
  static constexpr double lineOpacity = 0.04;

  // Where lines stand along an extent: 0, 48, 96, … up to and including the last multiple of 48
  // not beyond it (one line at 0 for an extent of 0, none for a negative one).
  static std::vector<double> lineOffsets(double extent);

 private:
  void draw(const Cairo::RefPtr<Cairo::Context>& cr, int width, int height);
};

}  // namespace pelk
