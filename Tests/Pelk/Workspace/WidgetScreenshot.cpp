/*
 * Renders a shown widget into a PNG file for people to look at. It gets the renderer of the
 * widget's native window, then runs the main loop for up to five seconds until the widget has a
 * nonzero size and yields a render node. The renderer turns that node into a texture, which is
 * saved under the screenshot folder. Any failure along the way returns an empty path instead of
 * throwing.
 */
#include "Tests/Pelk/Workspace/WidgetScreenshot.h"

#include <gtk/gtk.h>
#include <gtkmm/widget.h>

#include <chrono>
#include <system_error>

#include "Tests/Support/MainLoopWait.h"

#ifndef PELK_SCREENSHOT_DIR
// The build can override this folder; the default is relative, so it resolves against the
// process's working directory.
#define PELK_SCREENSHOT_DIR "screenshots"
#endif

namespace pelk::test {

namespace {

// The widget's drawing, or null while it has not been drawn since it last changed.
GskRenderNode* renderNode(GtkWidget* widget, int width, int height) {
  GdkPaintable* paintable = gtk_widget_paintable_new(widget);
  GtkSnapshot* snapshot = gtk_snapshot_new();
  gdk_paintable_snapshot(paintable, GDK_SNAPSHOT(snapshot), width, height);
  g_object_unref(paintable);
  return gtk_snapshot_free_to_node(snapshot);
}

}  // namespace

std::filesystem::path saveWidgetScreenshot(Gtk::Widget& widget, const std::string& name) {
  GtkNative* native = gtk_widget_get_native(widget.gobj());
  GskRenderer* renderer = native ? gtk_native_get_renderer(native) : nullptr;
  if (!renderer) return {};
  // A widget draws at the window's next frame: wait for it.
  GskRenderNode* node = nullptr;
  int width = 0;
  int height = 0;
  iterateMainUntil(
      [&] {
        width = widget.get_width();
        height = widget.get_height();
        if (width > 0 && height > 0) node = renderNode(widget.gobj(), width, height);
        return node != nullptr;
      },
      std::chrono::seconds(5));
  if (!node) return {};
  const graphene_rect_t bounds = GRAPHENE_RECT_INIT(0, 0, float(width), float(height));
  GdkTexture* texture = gsk_renderer_render_texture(renderer, node, &bounds);
  gsk_render_node_unref(node);
  if (!texture) return {};

  const std::filesystem::path folder = PELK_SCREENSHOT_DIR;
  std::error_code error;
  // The error_code overload does not throw when the folder already exists or cannot be made; a
  // folder that is missing shows up later as a failed save and an empty path.
  std::filesystem::create_directories(folder, error);
  const std::filesystem::path file = folder / (name + ".png");
  const bool saved = gdk_texture_save_to_png(texture, file.c_str());
  g_object_unref(texture);
  return saved ? file : std::filesystem::path();
}

}  // namespace pelk::test
