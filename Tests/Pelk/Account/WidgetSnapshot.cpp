/*
 * Captures a widget's current drawing into a premultiplied BGRA byte buffer, using its window's
 * renderer. The constructor renders and downloads the whole widget at its allocated size. pixel()
 * reads one pixel back with straight components, and save() writes the buffer out as a PNG. All
 * three share the buffer layout: rows packed at four bytes per pixel with no padding, in GDK's
 * default memory format.
 */
#include "Tests/Pelk/Account/WidgetSnapshot.h"

#include <gtk/gtk.h>

#include <stdexcept>

namespace pelk::test {

namespace {

// The widget's own native renderer turns the nodes into a texture, so the pixels come from the
// renderer the window actually uses.
GdkTexture* render(Gtk::Widget& widget, int width, int height) {
  GtkNative* native = gtk_widget_get_native(widget.gobj());
  if (!native) throw std::runtime_error("the widget is not in a window");
  GdkPaintable* paintable = gtk_widget_paintable_new(widget.gobj());
  GtkSnapshot* snapshot = gtk_snapshot_new();
  gdk_paintable_snapshot(paintable, GDK_SNAPSHOT(snapshot), width, height);
  GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
  g_object_unref(paintable);
  if (!node) return nullptr;  // nothing drawn: transparent
  const graphene_rect_t viewport = GRAPHENE_RECT_INIT(0.f, 0.f, static_cast<float>(width), static_cast<float>(height));
  GdkTexture* texture = gsk_renderer_render_texture(gtk_native_get_renderer(native), node, &viewport);
  gsk_render_node_unref(node);
  return texture;
}

}  // namespace

WidgetSnapshot::WidgetSnapshot(Gtk::Widget& widget) : width_(widget.get_width()), height_(widget.get_height()) {
  if (width_ <= 0 || height_ <= 0) throw std::runtime_error("the widget has no size yet");
  GdkTexture* texture = render(widget, width_, height_);
  // The buffer is sized and zero-filled before the null check, so a widget that draws nothing
  // reads as fully transparent pixels.
  bgra_.resize(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_) * 4);
  if (!texture) return;
  gdk_texture_download(texture, bgra_.data(), static_cast<gsize>(width_) * 4);
  g_object_unref(texture);
}

WidgetSnapshot::Pixel WidgetSnapshot::pixel(int x, int y) const {
  // There is no bounds check, so x must be below the width and y below the height.
  const std::uint8_t* p = bgra_.data() + (static_cast<std::size_t>(y) * width_ + x) * 4;
  const int alpha = p[3];
  // This undoes premultiplication with rounding. For example, a stored red of 64 at alpha 128
  // gives (64·255+64)/128 = 128.
  const auto straight = [alpha](int value) { return alpha == 0 ? 0 : (value * 255 + alpha / 2) / alpha; };
  return {straight(p[2]), straight(p[1]), straight(p[0]), alpha};
}

std::filesystem::path WidgetSnapshot::save(const std::string& name) const {
  const std::filesystem::path folder = PELK_SCREENSHOT_DIR;
  std::filesystem::create_directories(folder);
  const std::filesystem::path file = folder / (name + ".png");
  GBytes* bytes = g_bytes_new(bgra_.data(), bgra_.size());
  // The bytes are wrapped back into a texture in the same format and stride they were downloaded
  // with.
  GdkTexture* texture = gdk_memory_texture_new(width_, height_, GDK_MEMORY_DEFAULT, bytes,
                                               static_cast<gsize>(width_) * 4);
  g_bytes_unref(bytes);
  const bool saved = gdk_texture_save_to_png(texture, file.c_str());
  g_object_unref(texture);
  if (!saved) throw std::runtime_error("could not save " + file.string());
  return file;
}

}  // namespace pelk::test
