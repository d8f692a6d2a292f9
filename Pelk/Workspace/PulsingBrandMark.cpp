/*
 * Draws the brand mark, pulsing between a smaller, fainter quiet look and a full one. loadMark
 * reads an image resource into a cairo surface, or falls back to an icon-theme icon. markTexture
 * renders that once, at full scale, into a cached texture, and each snapshot shrinks and fades it
 * by progress_. While pulsing and mapped, followPulse and tick drive progress_ each frame during a
 * leg, and wake_ sleeps until the next leg.
 */
#include "Pelk/Workspace/PulsingBrandMark.h"

#include <gdkmm/frameclock.h>
#include <gdkmm/texture.h>
#include <gtk/gtk.h>
#include <gtkmm/icontheme.h>
#include <gtkmm/snapshot.h>

#include <algorithm>
#include <cmath>

#include "Pelk/Account/CairoTexture.h"
#include "Pelk/Workspace/BrandedLoadingView.h"
#include "Pelk/Workspace/WorkspaceResources.h"
#include "Platform/Core/Clock.h"

namespace pelk {

PulsingBrandMark::PulsingBrandMark(const char* resource, std::shared_ptr<core::Clock> clock)
    : clock_(clock ? std::move(clock) : core::Clock::shared()) {
  set_name("brand-mark");
  set_size_request(frameWidth, frameHeight);
  set_halign(Gtk::Align::CENTER);
  set_valign(Gtk::Align::CENTER);
  loadMark(resource);
}

PulsingBrandMark::~PulsingBrandMark() { stopTicking(); }

void PulsingBrandMark::loadMark(const char* resource) {
  registerWorkspaceResources();
  // Read as bytes first: GDK's own loading from a resource stops the process when the resource is
  // missing or not an image, instead of reporting it.
  GBytes* bytes = g_resources_lookup_data(resource, G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (bytes) {
    const auto texture = core::GObjectRef<GdkTexture>::adopt(gdk_texture_new_from_bytes(bytes, nullptr));
    g_bytes_unref(bytes);
    if (texture) {
      // GDK hands out its pixels in cairo's own layout (premultiplied ARGB in native byte order).
      cairo_surface_t* surface = cairo_image_surface_create(
          CAIRO_FORMAT_ARGB32, gdk_texture_get_width(texture.get()), gdk_texture_get_height(texture.get()));
      gdk_texture_download(texture.get(), cairo_image_surface_get_data(surface),
                           cairo_image_surface_get_stride(surface));
      cairo_surface_mark_dirty(surface);
      image_.reset(surface);
      return;
    }
  }
  const auto display = Gdk::Display::get_default();
  if (!display) return;
  // Reached when the resource is missing or is not an image; with no display either, image_ and
  // fallback_ both stay empty and nothing is drawn.
  fallback_ = Gtk::IconTheme::get_for_display(display)->lookup_icon(fallbackIconName, frameHeight * 2);
}

void PulsingBrandMark::setPulsing(bool pulsing) {
  pulsing_ = pulsing;
  // Any change starts over: progress goes back to the quiet look, and a new start time is taken
  // when the pulse next shows.
  progress_ = 0;
  startedAt_.reset();
  stopTicking();
  // A pending wake from the former pulse would otherwise call followPulse at its old time.
  wake_.cancel();
  followPulse();
  queue_draw();
}

void PulsingBrandMark::on_map() {
  Gtk::Widget::on_map();
  followPulse();
}

void PulsingBrandMark::on_unmap() {
  // An unmapped widget draws nothing, so ticks and the wake stop; startedAt_ stays, and on_map
  // resumes the pulse at its time since that start.
  stopTicking();
  wake_.cancel();
  Gtk::Widget::on_unmap();
}

// The smallest change of progress worth a frame: the smaller of one 8-bit opacity step and half a
// device pixel of edge movement, each as a share of a whole leg.
double PulsingBrandMark::tolerance(int deviceScale) noexcept {
  // The edge of the mark moves by (fullScale - quietScale) / 2 of its size for a whole leg.
  const double opacity = (1.0 / 256) / (fullOpacity - quietOpacity);
  const double edgeTravel = (fullScale - quietScale) / 2 * std::max(frameWidth, frameHeight) * std::max(1, deviceScale);
  return std::min(opacity, 0.5 / edgeTravel);
}

double PulsingBrandMark::tolerance() const { return tolerance(get_scale_factor()); }

double PulsingBrandMark::secondsSinceStart() const {
  return startedAt_ ? core::toSeconds(clock_->now() - *startedAt_) : 0;
}

void PulsingBrandMark::setProgress(double progress) {
  if (progress == progress_) return;
  progress_ = progress;
  queue_draw();
}

void PulsingBrandMark::followPulse() {
  if (!pulsing_ || !get_mapped()) return;
  // The pulse starts from the quiet look when it first shows.
  if (!startedAt_) startedAt_ = clock_->now();
  const double t = secondsSinceStart();
  setProgress(BrandedLoadingView::pulseProgress(t, tolerance()));
  // A rest point later than now means the current leg is still moving, so frames tick; otherwise
  // the look holds and only the wake runs.
  if (BrandedLoadingView::pulseRestsFrom(t, tolerance()) > t) {
    wake_.cancel();
    startTicking();
  } else {
    stopTicking();
    waitForNextLeg(t);
  }
}

void PulsingBrandMark::startTicking() {
  if (tickId_) return;
  tickId_ = add_tick_callback(sigc::mem_fun(*this, &PulsingBrandMark::tick));
}

void PulsingBrandMark::stopTicking() {
  if (tickId_) remove_tick_callback(tickId_);
  tickId_ = 0;
}

bool PulsingBrandMark::tick(const Glib::RefPtr<Gdk::FrameClock>&) {
  const double t = secondsSinceStart();
  setProgress(BrandedLoadingView::pulseProgress(t, tolerance()));
  // Returning true keeps the callback; returning false removes it, which is why tickId_ is cleared
  // first, so that stopTicking does not remove it again.
  if (BrandedLoadingView::pulseRestsFrom(t, tolerance()) > t) return true;
  // At the leg's end: the frame just queued (when the look changed) is the last until the next leg.
  tickId_ = 0;
  waitForNextLeg(t);
  return false;
}

void PulsingBrandMark::waitForNextLeg(double secondsSinceStart) {
  // Both callers run only after followPulse took a start time; the wake is at an absolute time, so
  // a late timer does not shift later legs.
  wake_.set(clock_, *startedAt_ + core::seconds(BrandedLoadingView::pulseNextLegAt(secondsSinceStart)),
            [this] { followPulse(); });
}

const Glib::RefPtr<Gdk::Texture>& PulsingBrandMark::markTexture(double width, double height, int deviceScale,
                                                                double& markWidth, double& markHeight) {
  // Scaled to fit the frame, aspect ratio kept.
  double ratio = double(frameWidth) / frameHeight;
  if (image_) {
    ratio = double(cairo_image_surface_get_width(image_.get())) / cairo_image_surface_get_height(image_.get());
  } else if (fallback_->get_intrinsic_aspect_ratio() > 0) {
    ratio = fallback_->get_intrinsic_aspect_ratio();
  }
  // Width first, then height: a square mark in a 100 by 50 space within the frame gets 100 by 100,
  // which is too tall, so it becomes 50 by 50.
  markWidth = std::min(width, double(frameWidth));
  markHeight = markWidth / ratio;
  if (markHeight > std::min(height, double(frameHeight))) {
    markHeight = std::min(height, double(frameHeight));
    markWidth = markHeight * ratio;
  }
  // The texture is redrawn only when the mark's size or the device scale changes, not on each
  // frame.
  if (texture_ && markWidth == textureMarkWidth_ && markHeight == textureMarkHeight_ && deviceScale == textureScale_) {
    return texture_;
  }
  textureMarkWidth_ = markWidth;
  textureMarkHeight_ = markHeight;
  textureScale_ = deviceScale;
  // Rendered at full scale in device pixels and rounded up, so that frames only shrink it and
  // never enlarge it.
  const int pixelWidth = int(std::ceil(markWidth * fullScale * deviceScale));
  const int pixelHeight = int(std::ceil(markHeight * fullScale * deviceScale));
  texture_ = drawTexture(pixelWidth, pixelHeight, [&](const Cairo::RefPtr<Cairo::Context>& cr) {
    drawMark(cr->cobj(), pixelWidth, pixelHeight);
  });
  return texture_;
}

void PulsingBrandMark::drawMark(cairo_t* cr, int pixelWidth, int pixelHeight) {
  if (image_) {
    cairo_scale(cr, double(pixelWidth) / cairo_image_surface_get_width(image_.get()),
                double(pixelHeight) / cairo_image_surface_get_height(image_.get()));
    cairo_set_source_surface(cr, image_.get(), 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_paint(cr);
    return;
  }
  // The icon theme's icon is a paintable of any kind (an SVG, symbolic or not), drawn by GTK as a
  // template image: white where the icon is, its own opacity kept.
  GtkSnapshot* s = gtk_snapshot_new();
  // Only the last entry is 1: every colour channel becomes 0 plus the white offset, and alpha is
  // the icon's own.
  static const float alphaOnly[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  graphene_matrix_t keepAlpha;
  graphene_matrix_init_from_float(&keepAlpha, alphaOnly);
  graphene_vec4_t white;
  graphene_vec4_init(&white, 1, 1, 1, 0);
  gtk_snapshot_push_color_matrix(s, &keepAlpha, &white);
  gdk_paintable_snapshot(fallback_->gobj(), GDK_SNAPSHOT(s), pixelWidth, pixelHeight);
  gtk_snapshot_pop(s);
  GskRenderNode* node = gtk_snapshot_free_to_node(s);
  if (!node) return;
  gsk_render_node_draw(node, cr);
  gsk_render_node_unref(node);
}

void PulsingBrandMark::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
  if (!image_ && !fallback_) return;
  const double width = get_width();
  const double height = get_height();
  double markWidth = 0;
  double markHeight = 0;
  const auto& texture = markTexture(width, height, std::max(1, get_scale_factor()), markWidth, markHeight);
  if (!texture) return;
  // Linear between the two looks: progress 0 is quiet, 1 is full, and 0.5 is halfway in both size
  // and opacity.
  const double scale = quietScale + (fullScale - quietScale) * progress_;
  const double opacity = std::clamp(quietOpacity + (fullOpacity - quietOpacity) * progress_, 0.0, 1.0);

  // The texture holds the full look: a frame scales it down about the centre and fades it.
  GtkSnapshot* s = snapshot->gobj();
  gtk_snapshot_save(s);
  const graphene_point_t centre{float(width / 2), float(height / 2)};
  gtk_snapshot_translate(s, &centre);
  // The texture already holds fullScale, so at progress 1 the shrink is 1 and the texture is drawn
  // at its own size.
  const float shrink = float(scale / fullScale);
  gtk_snapshot_scale(s, shrink, shrink);
  const double fullWidth = markWidth * fullScale;
  const double fullHeight = markHeight * fullScale;
  const graphene_rect_t bounds =
      GRAPHENE_RECT_INIT(float(-fullWidth / 2), float(-fullHeight / 2), float(fullWidth), float(fullHeight));
  // An opacity node is pushed only below 1, so the full look draws the texture alone.
  if (opacity < 1) gtk_snapshot_push_opacity(s, opacity);
  gtk_snapshot_append_texture(s, texture->gobj(), &bounds);
  if (opacity < 1) gtk_snapshot_pop(s);
  gtk_snapshot_restore(s);
}

}  // namespace pelk
