/*
 * Paints once into a cairo image surface and wraps its pixels as a GDK memory texture.
 */
#include "Pelk/Account/CairoTexture.h"

#include <cairomm/surface.h>
#include <gdk/gdk.h>

namespace pelk {

Glib::RefPtr<Gdk::Texture> drawTexture(int pixelWidth, int pixelHeight,
                                       const std::function<void(const Cairo::RefPtr<Cairo::Context>&)>& draw) {
  if (pixelWidth <= 0 || pixelHeight <= 0) return {};
  const auto surface = Cairo::ImageSurface::create(Cairo::Surface::Format::ARGB32, pixelWidth, pixelHeight);
  {
    const auto cr = Cairo::Context::create(surface);
    draw(cr);
  }
  surface->flush();
  // Cairo's ARGB32 is GDK's default memory layout (premultiplied, native byte order).
  const int stride = surface->get_stride();
  // g_bytes_new copies the pixels, so the texture outlives the surface; the texture holds its own
  // reference, so ours is dropped.
  GBytes* bytes = g_bytes_new(surface->get_data(), static_cast<gsize>(stride) * static_cast<gsize>(pixelHeight));
  GdkTexture* texture = gdk_memory_texture_new(pixelWidth, pixelHeight, GDK_MEMORY_DEFAULT, bytes, stride);
  g_bytes_unref(bytes);
  return Glib::wrap(texture);
}

}  // namespace pelk
