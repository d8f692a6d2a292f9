/*
 * Concatenates the four blade outlines, in allPelkBlades order, into one path.
 */
#include "Pelk/Account/PelkLogoPath.h"

#include "Pelk/Account/PelkBladePath.h"

namespace pelk {

ShapePath PelkLogoPath::path(const ShapeRect& rect) const {
  ShapePath whole;
  for (PelkBlade blade : allPelkBlades) whole.add(PelkBladePath{blade}.path(rect));
  return whole;
}

}  // namespace pelk
