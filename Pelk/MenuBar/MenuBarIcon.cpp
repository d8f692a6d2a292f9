/*
 * Renders the tray label and its tooltip texts from two flags. loadAsset returns the mark as a
 * surface: from a compiled-in PNG at the label's own sizes, otherwise from the SVG through
 * drawAsset. draw then paints that mark inside the label, recolours it when a flag is set and adds
 * the unread dot. While neither flag is set, iconName gives the symbolic icon for the host to tint
 * instead.
 */
#include "Pelk/MenuBar/MenuBarIcon.h"

#include <cairomm/context.h>
#include <gdk/gdk.h>

#include <cstring>
#include <exception>
#include <numbers>

#include "Pelk/MenuBar/MenuBarResources.h"

namespace pelk {

namespace {

struct Colour {
  double red;
  double green;
  double blue;
};

// The desktop's usual "success" green and "accent" blue, which read on light and dark panels.
constexpr Colour liveGreen{0x34 / 255.0, 0xc7 / 255.0, 0x59 / 255.0};
constexpr Colour unreadBlue{0x00 / 255.0, 0x7a / 255.0, 0xff / 255.0};
constexpr Colour white{1, 1, 1};

}  // namespace

// Empty while either flag is set, which tells the host to show the drawn image.
std::string MenuBarIcon::iconName() const { return isTemplate() ? symbolicIconName : ""; }

std::string MenuBarIcon::toolTipTitle() const { return "Pelk"; }

std::string MenuBarIcon::toolTipDescription() const {
  // Both flags: both phrases, joined by a middle dot.
  if (hasUnread && hasLiveSession) return "Unread shares · Live session";
  if (hasUnread) return "Unread shares";
  if (hasLiveSession) return "Live session";
  return "";
}

Cairo::RefPtr<Cairo::ImageSurface> MenuBarIcon::loadAsset(int pixels) {
  // Only 16 and 32 pixels have PNGs; 16 reads the resource ending in /marks/16.png.
  if (pixels == markSize || pixels == markSize * 2) {
    registerMenuBarResources();
    const std::string path = std::string(menuBarResourcePrefix) + "/marks/" + std::to_string(pixels) + ".png";
    if (GBytes* bytes = g_resources_lookup_data(path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr)) {
      gsize length = 0;
      const auto* data = static_cast<const unsigned char*>(g_bytes_get_data(bytes, &length));
      std::size_t offset = 0;
      Cairo::RefPtr<Cairo::ImageSurface> surface;
      try {
        // Feeds the PNG reader from the resource bytes; a request for more than what remains fails
        // the read instead of reading past the end.
        surface = Cairo::ImageSurface::create_from_png_stream([&](unsigned char* buffer, unsigned int wanted) {
          if (length - offset < wanted) return CAIRO_STATUS_READ_ERROR;
          std::memcpy(buffer, data + offset, wanted);
          offset += wanted;
          return CAIRO_STATUS_SUCCESS;
        });
      } catch (const std::exception&) {
        // An unreadable rendering: the SVG below still draws the mark.
      }
      g_bytes_unref(bytes);
      // A PNG of the wrong size is not used; the SVG is drawn instead.
      if (surface && surface->get_width() == pixels && surface->get_height() == pixels) return surface;
    }
  }
  return drawAsset(pixels);
}

Cairo::RefPtr<Cairo::ImageSurface> MenuBarIcon::drawAsset(int pixels) {
  registerMenuBarResources();
  const std::string path = std::string(menuBarIconResourcePath) + "/" + symbolicIconName + ".svg";
  // Scaled to fit the `pixels` square with its aspect kept, so a non-square mark comes out shorter
  // on one side.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_resource_at_scale(path.c_str(), pixels, pixels, TRUE, nullptr);
  // Without gdk-pixbuf's SVG loader on this system the label goes without the mark.
  if (!pixbuf) return {};
  auto surface = Cairo::ImageSurface::create(Cairo::Surface::Format::ARGB32, pixels, pixels);
  auto context = Cairo::Context::create(surface);
  // Centres the image: a 16 × 12 result in a 16-pixel square starts 2 pixels down.
  gdk_cairo_set_source_pixbuf(context->cobj(), pixbuf, (pixels - gdk_pixbuf_get_width(pixbuf)) / 2.0,
                              (pixels - gdk_pixbuf_get_height(pixbuf)) / 2.0);
  context->paint();
  g_object_unref(pixbuf);
  surface->flush();
  return surface;
}

Cairo::RefPtr<Cairo::ImageSurface> MenuBarIcon::draw(int scale, const Cairo::RefPtr<Cairo::ImageSurface>& asset) const {
  // At scale 2 the surface is 36 × 36 pixels; the drawing below is in points.
  auto surface = Cairo::ImageSurface::create(Cairo::Surface::Format::ARGB32, size * scale, size * scale);
  auto context = Cairo::Context::create(surface);
  context->scale(scale, scale);
  // (18 − 16) / 2 = 1: a one-point margin on each side of the mark.
  constexpr double origin = (size - markSize) / 2.0;

  if (asset) {
    context->save();
    context->translate(origin, origin);
    // Fits an asset of any size into the 16-point square, so a 32-pixel asset at scale 2 maps
    // pixel for pixel.
    context->scale(double(markSize) / asset->get_width(), double(markSize) / asset->get_height());
    context->set_source(asset, 0, 0);
    context->paint();
    context->restore();
    if (!isTemplate()) {
      // Source-in: the colour takes the mark's shape and transparency. Clipped, because cairo's
      // IN also clears whatever lies outside the area it paints.
      const Colour tint = hasLiveSession ? liveGreen : white;
      context->save();
      context->rectangle(origin, origin, markSize, markSize);
      context->clip();
      context->set_operator(Cairo::Context::Operator::IN);
      context->set_source_rgb(tint.red, tint.green, tint.blue);
      context->paint();
      context->restore();
    }
  }

  // Drawn over the mark, whatever its tint.
  if (hasUnread) {
    constexpr double radius = dotSize / 2.0;
    context->set_source_rgb(unreadBlue.red, unreadBlue.green, unreadBlue.blue);
    // Radius 3 centred at (15, 3): the dot touches the label's top and right edges.
    context->arc(size - radius, radius, radius, 0, 2 * std::numbers::pi);
    context->fill();
  }
  surface->flush();
  return surface;
}

}  // namespace pelk
