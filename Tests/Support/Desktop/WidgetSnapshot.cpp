#include "Tests/Support/Desktop/WidgetSnapshot.h"

#include <cairo.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "Tests/Support/Desktop/FrameWait.h"
#include "Tests/Support/MainLoopWait.h"
#include "Tests/Support/ScreenshotFile.h"

namespace pelk::test {

namespace {

// The widget's last drawing, or null while it has not been drawn since it last changed.
GskRenderNode* renderNode(GtkWidget* widget, int width, int height) {
  GdkPaintable* paintable = gtk_widget_paintable_new(widget);
  GtkSnapshot* snapshot = gtk_snapshot_new();
  gdk_paintable_snapshot(paintable, GDK_SNAPSHOT(snapshot), width, height);
  g_object_unref(paintable);
  return gtk_snapshot_free_to_node(snapshot);
}

}  // namespace

// The widget's render nodes are drawn with cairo, in software: the window's GL renderer, asked
// for a texture beside the frames it draws on the virtual display, now and then gave back an
// empty one.
WidgetSnapshot::WidgetSnapshot(Gtk::Widget& widget) : widget_(&widget) {
  // A change (a style class, a text) is laid out and drawn at the window's next frame, and until
  // then the widget keeps its old drawing, which would be taken for the new one: wait for the
  // ticks of two frames, the first of which may have begun already. Their not coming fails the
  // test, so the wait only guards against a hang: it is long enough for a machine under load.
  const bool framesCame = waitForFrames(widget, 2, std::chrono::seconds(20));
  GskRenderNode* node = nullptr;
  if (framesCame) {
    // A widget drawn for the first time draws at a frame too: wait for it.
    iterateMainUntil(
        [&] {
          width_ = widget.get_width();
          height_ = widget.get_height();
          if (width_ > 0 && height_ > 0) node = renderNode(widget.gobj(), width_, height_);
          return node != nullptr;
        },
        std::chrono::seconds(5));
  } else {
    width_ = widget.get_width();
    height_ = widget.get_height();
  }
  if (width_ <= 0 || height_ <= 0) throw std::runtime_error("the widget has no size yet");
  // Without the frames, the widget's drawing may be of before the test's last change: the test
  // fails, and the picture stays clear rather than show that drawing as the new one.
  if (!framesCame) ADD_FAILURE() << "the widget's window drew no frame within twenty seconds: nothing to snapshot";
  drawn_ = node != nullptr;

  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width_, height_);
  if (node) {
    cairo_t* cr = cairo_create(surface);
    gsk_render_node_draw(node, cr);
    cairo_destroy(cr);
    gsk_render_node_unref(node);
  }
  cairo_surface_flush(surface);
  // ARGB32 is premultiplied and native-endian: B, G, R, A in memory on this machine.
  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  bgra_.resize(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_) * 4);
  for (int y = 0; y < height_; ++y) {
    std::memcpy(bgra_.data() + static_cast<std::size_t>(y) * width_ * 4, data + static_cast<std::size_t>(y) * stride,
                static_cast<std::size_t>(width_) * 4);
  }
  cairo_surface_destroy(surface);
}

WidgetSnapshot::Pixel WidgetSnapshot::pixel(int x, int y) const {
  const std::uint8_t* p = bgra_.data() + (static_cast<std::size_t>(y) * width_ + x) * 4;
  const int alpha = p[3];
  const auto straight = [alpha](int value) { return alpha == 0 ? 0 : (value * 255 + alpha / 2) / alpha; };
  return {straight(p[2]), straight(p[1]), straight(p[0]), alpha};
}

WidgetSnapshot::Area WidgetSnapshot::areaOf(const Gtk::Widget& part) const {
  graphene_rect_t bounds;
  if (!gtk_widget_compute_bounds(const_cast<GtkWidget*>(part.gobj()), const_cast<GtkWidget*>(widget_->gobj()),
                                 &bounds)) {
    throw std::runtime_error("the part is not laid out inside the snapshotted widget");
  }
  const int left = std::clamp(static_cast<int>(std::floor(bounds.origin.x)), 0, width_);
  const int top = std::clamp(static_cast<int>(std::floor(bounds.origin.y)), 0, height_);
  const int right = std::clamp(static_cast<int>(std::ceil(bounds.origin.x + bounds.size.width)), left, width_);
  const int bottom = std::clamp(static_cast<int>(std::ceil(bounds.origin.y + bounds.size.height)), top, height_);
  return {left, top, right - left, bottom - top};
}

int WidgetSnapshot::count(const Area& area, const std::function<bool(const Pixel&)>& matches) const {
  int found = 0;
  for (int y = std::max(area.y, 0); y < std::min(area.y + area.height, height_); ++y) {
    for (int x = std::max(area.x, 0); x < std::min(area.x + area.width, width_); ++x) {
      if (matches(pixel(x, y))) ++found;
    }
  }
  return found;
}

std::filesystem::path WidgetSnapshot::save(const std::string& name) const {
  const std::filesystem::path file = screenshotFile(name);
  cairo_surface_t* surface = cairo_image_surface_create_for_data(
      const_cast<unsigned char*>(bgra_.data()), CAIRO_FORMAT_ARGB32, width_, height_, width_ * 4);
  const cairo_status_t status = cairo_surface_write_to_png(surface, file.c_str());
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) throw std::runtime_error("could not save " + file.string());
  return file;
}

}  // namespace pelk::test
