#include "Pelk/Account/AnimatedPelkLogo.h"

#include <cairomm/context.h>
#include <cairomm/surface.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "Pelk/Account/AlphaBlur.h"
#include "Pelk/Account/CairoTexture.h"
#include "Pelk/Account/PelkBladePath.h"
#include "Pelk/Account/PelkLogoPath.h"
#include "Pelk/Core/BrandColors.h"
#include "Platform/Core/Clock.h"

namespace pelk {

namespace {

void appendPath(const Cairo::RefPtr<Cairo::Context>& cr, const ShapePath& path) {
  for (const PathElement& step : path.elements) {
    switch (step.kind) {
      case PathElement::Kind::move:
        cr->move_to(step.to.x, step.to.y);
        break;
      case PathElement::Kind::line:
        cr->line_to(step.to.x, step.to.y);
        break;
      case PathElement::Kind::curve:
        cr->curve_to(step.control1.x, step.control1.y, step.control2.x, step.control2.y, step.to.x, step.to.y);
        break;
      case PathElement::Kind::close:
        cr->close_path();
        break;
    }
  }
}

double clamped(double opacity) { return std::clamp(opacity, 0.0, 1.0); }

// Where along the shimmer's axis its band is not clear.
constexpr double shimmerBandStart = 0.35;
constexpr double shimmerBandEnd = 0.65;

void setColor(const Cairo::RefPtr<Cairo::Context>& cr, const RGBColor& color, double opacity) {
  cr->set_source_rgba(color.red, color.green, color.blue, clamped(color.opacity * opacity));
}

// The glow is blurred and then enlarged, so its blur grows with it.
constexpr int glowBlur = static_cast<int>(AnimatedPelkLogo::glowBlurRadius * AnimatedPelkLogo::glowScale);
// The blur reaches about three standard deviations.
constexpr int glowPadding = 3 * glowBlur;
// Room around a blade's texture for the antialiasing of an edge on the frame's border.
constexpr double bladeMargin = 2;

graphene_rect_t grapheneRect(const ShapeRect& rect) {
  return GRAPHENE_RECT_INIT(static_cast<float>(rect.x), static_cast<float>(rect.y), static_cast<float>(rect.width),
                            static_cast<float>(rect.height));
}

// Appends `texture` over `bounds`, faded to `opacity` (a texture child takes the opacity as a
// plain factor: no offscreen pass).
void appendTexture(GtkSnapshot* snapshot, const Glib::RefPtr<Gdk::Texture>& texture, const ShapeRect& bounds,
                   double opacity) {
  if (!texture || opacity <= 0) return;
  const graphene_rect_t rect = grapheneRect(bounds);
  if (opacity < 1) gtk_snapshot_push_opacity(snapshot, opacity);
  gtk_snapshot_append_texture(snapshot, texture->gobj(), &rect);
  if (opacity < 1) gtk_snapshot_pop(snapshot);
}

// The shimmer's band is a white gradient over the mark, faded with the glow. Painted over the
// blades in the normal way it gives what a screen blend of it would (white screened onto any
// colour is white), so it needs no blend pass.
void drawShimmer(const Cairo::RefPtr<Cairo::Context>& cr, const ShapeRect& rect,
                 const AnimatedPelkLogo::ShimmerAxis& axis, double opacity) {
  const auto gradient = Cairo::LinearGradient::create(axis.startX, 0, axis.endX, 0);
  gradient->add_color_stop_rgba(0, 1, 1, 1, 0);
  gradient->add_color_stop_rgba(shimmerBandStart, 1, 1, 1, 0);
  gradient->add_color_stop_rgba(0.48, 1, 1, 1, 0.4);
  gradient->add_color_stop_rgba(0.5, 1, 1, 1, 0.6);
  gradient->add_color_stop_rgba(0.52, 1, 1, 1, 0.4);
  gradient->add_color_stop_rgba(shimmerBandEnd, 1, 1, 1, 0);
  gradient->add_color_stop_rgba(1, 1, 1, 1, 0);
  appendPath(cr, PelkLogoPath{}.path(rect));
  cr->clip();
  cr->set_source(gradient);
  cr->paint_with_alpha(clamped(opacity));
}

}  // namespace

AnimatedPelkLogo::AnimatedPelkLogo(std::shared_ptr<core::Clock> clock) : clock_(std::move(clock)) {
  set_name("animated-pelk-logo");
  signal_map().connect(sigc::mem_fun(*this, &AnimatedPelkLogo::appeared));
  signal_unmap().connect(sigc::mem_fun(*this, &AnimatedPelkLogo::disappeared));
}

AnimatedPelkLogo::~AnimatedPelkLogo() { stopWaiting(); }

RGBColor AnimatedPelkLogo::bladeColor(PelkBlade blade) noexcept {
  switch (blade) {
    case PelkBlade::top:
      return {0.353, 0.471, 1.0, 1};
    case PelkBlade::right:
      return {0.196, 0.114, 0.663, 1};
    case PelkBlade::bottom:
    case PelkBlade::left:
      return BrandColors::logoSecondary();
  }
  return BrandColors::logoSecondary();
}

ShapePoint AnimatedPelkLogo::bladeOffset(PelkBlade blade, double progress) noexcept {
  const double away = PelkLogoTimeline::flyDistance * (1 - progress);
  switch (blade) {
    case PelkBlade::top:
      return {0, -away};
    case PelkBlade::right:
      return {away, 0};
    case PelkBlade::bottom:
      return {0, away};
    case PelkBlade::left:
      return {-away, 0};
  }
  return {};
}

AnimatedPelkLogo::ShimmerAxis AnimatedPelkLogo::shimmerAxis(const ShapeRect& frame, double shimmerOffset) noexcept {
  const double centre = frame.midX() + shimmerOffset * 100;
  const double halfWidth = frame.width * 3 / 2;
  return {centre - halfWidth, centre + halfWidth};
}

double AnimatedPelkLogo::shimmerHiddenFrom(const ShapeRect& frame) noexcept {
  const ShimmerAxis axis = shimmerAxis(frame, 0);
  const double bandLeft = axis.startX + (axis.endX - axis.startX) * shimmerBandStart;
  return (frame.x + frame.width - bandLeft) / 100;
}

PelkLogoFrame AnimatedPelkLogo::currentFrame() const {
  if (!firstAppearance_) return PelkLogoFrame{};
  return PelkLogoTimeline::frameAt(secondsSinceAppearance(), deviceScale(), shimmerHiddenFrom());
}

double AnimatedPelkLogo::shimmerHiddenFrom() const {
  const int width = get_width();
  const int height = get_height();
  if (width <= 0 || height <= 0) return PelkLogoTimeline::noHiddenShimmer;
  return shimmerHiddenFrom({0, 0, static_cast<double>(width), static_cast<double>(height)});
}

double AnimatedPelkLogo::secondsSinceAppearance() const {
  return firstAppearance_ ? core::toSeconds(clock_->now() - *firstAppearance_) : 0;
}

int AnimatedPelkLogo::deviceScale() const { return std::max(1, get_scale_factor()); }

void AnimatedPelkLogo::appeared() {
  // The timeline runs from the first appearance; showing the mark again carries on from where
  // it stands, since every value it would animate has already been reached.
  if (!firstAppearance_) firstAppearance_ = clock_->now();
  followTimeline();
  queue_draw();
}

void AnimatedPelkLogo::disappeared() {
  stopTicking();
  stopWaiting();
}

void AnimatedPelkLogo::followTimeline() {
  if (!firstAppearance_ || !get_mapped()) return;
  const double t = secondsSinceAppearance();
  if (PelkLogoTimeline::restsFrom(t, deviceScale(), shimmerHiddenFrom()) > t) {
    stopWaiting();
    if (!tickID_) tickID_ = add_tick_callback(sigc::mem_fun(*this, &AnimatedPelkLogo::tick));
  } else {
    stopTicking();
    waitForNextMotion(t);
  }
}

bool AnimatedPelkLogo::tick(const Glib::RefPtr<Gdk::FrameClock>&) {
  if (currentFrame() != drawn_) queue_draw();
  const double t = secondsSinceAppearance();
  if (PelkLogoTimeline::restsFrom(t, deviceScale(), shimmerHiddenFrom()) > t) return true;
  // At rest: the frame just queued (when the values changed) is the last until the next motion.
  tickID_.reset();
  waitForNextMotion(t);
  return false;
}

void AnimatedPelkLogo::stopTicking() {
  if (tickID_) remove_tick_callback(*tickID_);
  tickID_.reset();
}

void AnimatedPelkLogo::waitForNextMotion(double secondsSinceAppearance) {
  const core::Duration deadline =
      *firstAppearance_ + core::seconds(PelkLogoTimeline::nextMotionAt(secondsSinceAppearance));
  wake_.set(clock_, deadline, [this] {
    followTimeline();
    queue_draw();
  });
}

void AnimatedPelkLogo::stopWaiting() { wake_.cancel(); }

void AnimatedPelkLogo::measure_vfunc(Gtk::Orientation, int, int& minimum, int& natural, int& minimumBaseline,
                                     int& naturalBaseline) const {
  minimum = natural = 0;
  minimumBaseline = naturalBaseline = -1;
}

const AnimatedPelkLogo::Textures& AnimatedPelkLogo::textures(int width, int height, int scale) {
  if (textures_.width == width && textures_.height == height && textures_.scale == scale) return textures_;
  textures_ = Textures{width, height, scale};
  if (width <= 0 || height <= 0) return textures_;

  // The glow: the mark at 1.3 times its size about the frame's centre, blurred, in the glow's
  // colour. Its origin lies at (-glowPadding - 0.15 · width, -glowPadding - 0.15 · height).
  const double scaledWidth = width * glowScale;
  const double scaledHeight = height * glowScale;
  const int padding = glowPadding * scale;
  const int glowWidth = static_cast<int>(std::ceil(scaledWidth * scale)) + 2 * padding;
  const int glowHeight = static_cast<int>(std::ceil(scaledHeight * scale)) + 2 * padding;
  const auto mask = Cairo::ImageSurface::create(Cairo::Surface::Format::A8, glowWidth, glowHeight);
  {
    auto cr = Cairo::Context::create(mask);
    cr->scale(scale, scale);
    appendPath(cr, PelkLogoPath{}.path({glowPadding, glowPadding, scaledWidth, scaledHeight}));
    cr->set_source_rgba(0, 0, 0, 1);
    cr->fill();
  }
  mask->flush();
  blurAlpha(mask->get_data(), glowWidth, glowHeight, mask->get_stride(), glowBlur * scale);
  mask->mark_dirty();
  textures_.glow = drawTexture(glowWidth, glowHeight, [&](const Cairo::RefPtr<Cairo::Context>& cr) {
    setColor(cr, BrandColors::logoPrimary(), glowColorOpacity);
    cr->mask(mask, 0, 0);
  });
  textures_.glowBounds = {-glowPadding - width * (glowScale - 1) / 2, -glowPadding - height * (glowScale - 1) / 2,
                          static_cast<double>(glowWidth) / scale, static_cast<double>(glowHeight) / scale};

  // Each blade in place, opaque; a frame moves and fades it.
  const ShapeRect rect{0, 0, static_cast<double>(width), static_cast<double>(height)};
  textures_.bladeBounds = {-bladeMargin, -bladeMargin, width + 2 * bladeMargin, height + 2 * bladeMargin};
  const int bladeWidth = static_cast<int>(std::ceil(textures_.bladeBounds.width * scale));
  const int bladeHeight = static_cast<int>(std::ceil(textures_.bladeBounds.height * scale));
  for (PelkBlade blade : allPelkBlades) {
    textures_.blades[static_cast<std::size_t>(blade)] =
        drawTexture(bladeWidth, bladeHeight, [&](const Cairo::RefPtr<Cairo::Context>& cr) {
          cr->scale(scale, scale);
          cr->translate(bladeMargin, bladeMargin);
          appendPath(cr, PelkBladePath{blade}.path(rect));
          setColor(cr, bladeColor(blade), 1);
          cr->fill();
        });
  }
  return textures_;
}

void AnimatedPelkLogo::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
  const PelkLogoFrame frame = currentFrame();
  drawn_ = frame;
  snapshotFrame(snapshot, get_width(), get_height(), frame, deviceScale());
}

void AnimatedPelkLogo::snapshotFrame(const Glib::RefPtr<Gtk::Snapshot>& snapshot, int width, int height,
                                     const PelkLogoFrame& frame, int scale) {
  if (width <= 0 || height <= 0) return;
  GtkSnapshot* s = snapshot->gobj();
  const Textures& drawn = textures(width, height, std::max(1, scale));
  const ShapeRect rect{0, 0, static_cast<double>(width), static_cast<double>(height)};
  gtk_snapshot_save(s);
  // The whole stack turns about its centre; positive degrees turn clockwise. Whole turns leave
  // it as it is, with no transform to compose.
  const double turn = std::fmod(frame.rotation, 360);
  if (turn != 0) {
    const graphene_point_t centre = GRAPHENE_POINT_INIT(static_cast<float>(rect.midX()), static_cast<float>(rect.midY()));
    const graphene_point_t back = GRAPHENE_POINT_INIT(-centre.x, -centre.y);
    gtk_snapshot_translate(s, &centre);
    gtk_snapshot_rotate(s, static_cast<float>(turn));
    gtk_snapshot_translate(s, &back);
  }

  if (frame.glowOpacity > 0) appendTexture(s, drawn.glow, drawn.glowBounds, clamped(frame.glowOpacity));

  for (PelkBlade blade : allPelkBlades) {
    const double progress = frame.progress(blade);
    if (progress <= 0) continue;
    const ShapePoint offset = bladeOffset(blade, progress);
    ShapeRect bounds = drawn.bladeBounds;
    bounds.x += offset.x;
    bounds.y += offset.y;
    appendTexture(s, drawn.blades[static_cast<std::size_t>(blade)], bounds, clamped(progress));
  }

  if (frame.glowOpacity > 0) {
    // Drawn only where the band crosses the frame: most of a sweep, and all the time between
    // sweeps, it lies outside and nothing is drawn.
    const ShimmerAxis axis = shimmerAxis(rect, frame.shimmerOffset);
    const double bandLeft = axis.startX + (axis.endX - axis.startX) * shimmerBandStart;
    const double bandRight = axis.startX + (axis.endX - axis.startX) * shimmerBandEnd;
    const double left = std::floor(std::max(bandLeft, rect.x));
    const double right = std::ceil(std::min(bandRight, rect.x + rect.width));
    if (right > left) {
      const graphene_rect_t bounds = grapheneRect({left, rect.y, right - left, rect.height});
      cairo_t* cr = gtk_snapshot_append_cairo(s, &bounds);
      drawShimmer(Cairo::make_refptr_for_instance(new Cairo::Context(cr, true)), rect, axis, frame.glowOpacity);
    }
  }
  gtk_snapshot_restore(s);
}

}  // namespace pelk
