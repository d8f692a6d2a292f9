#pragma once

namespace pelk {

// A colour as red, green and blue components in the sRGB colour space, each from 0 to 1, and its
// opacity from 0 (transparent) to 1 (opaque). Views hand the components to their drawing code as
// they stand; nothing here converts between colour spaces.
//
// A plain value: trivially copyable and destructible, so constants of it may live in
// function-local statics that are safe to read at any point of the process, exit included.
struct RGBColor {
  double red = 0;
  double green = 0;
  double blue = 0;
  double opacity = 1;

  friend constexpr bool operator==(const RGBColor&, const RGBColor&) = default;
};

}  // namespace pelk
