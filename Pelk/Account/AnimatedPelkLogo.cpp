#include "Pelk/Account/AnimatedPelkLogo.h"

#include <cairomm/context.h>
#include <gtkmm/snapshot.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "Pelk/Account/AlphaBlur.h"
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

void setColor(const Cairo::RefPtr<Cairo::Context>& cr, const RGBColor& color, double opacity) {
  cr->set_source_rgba(color.red, color.green, color.blue, clamped(color.opacity * opacity));
}

// The glow is blurred and then enlarged, so its blur grows with it.
constexpr int glowBlur = static_cast<int>(AnimatedPelkLogo::glowBlurRadius * AnimatedPelkLogo::glowScale);
// The blur reaches about three standard deviations.
constexpr int glowPadding = 3 * glowBlur;

}  // namespace

AnimatedPelkLogo::AnimatedPelkLogo(std::shared_ptr<core::Clock> clock) : clock_(std::move(clock)) {
  set_name("animated-pelk-logo");
  signal_map().connect(sigc::mem_fun(*this, &AnimatedPelkLogo::appeared));
  signal_unmap().connect(sigc::mem_fun(*this, &AnimatedPelkLogo::disappeared));
}

AnimatedPelkLogo::~AnimatedPelkLogo() = default;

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

PelkLogoFrame AnimatedPelkLogo::currentFrame() const {
  if (!firstAppearance_) return PelkLogoFrame{};
  return PelkLogoTimeline::frameAt(core::toSeconds(clock_->now() - *firstAppearance_));
}

void AnimatedPelkLogo::appeared() {
  // The timeline runs from the first appearance; showing the mark again carries on from where
  // it stands, since every value it would animate has already been reached.
  if (!firstAppearance_) firstAppearance_ = clock_->now();
  if (!tickID_) tickID_ = add_tick_callback(sigc::mem_fun(*this, &AnimatedPelkLogo::tick));
  queue_draw();
}

void AnimatedPelkLogo::disappeared() {
  if (tickID_) remove_tick_callback(*tickID_);
  tickID_.reset();
}

bool AnimatedPelkLogo::tick(const Glib::RefPtr<Gdk::FrameClock>&) {
  if (currentFrame() != drawn_) queue_draw();
  return true;
}

void AnimatedPelkLogo::measure_vfunc(Gtk::Orientation, int, int& minimum, int& natural, int& minimumBaseline,
                                     int& naturalBaseline) const {
  minimum = natural = 0;
  minimumBaseline = naturalBaseline = -1;
}

const Cairo::RefPtr<Cairo::ImageSurface>& AnimatedPelkLogo::glowMask(int width, int height) {
  if (glowMask_ && width == glowMaskWidth_ && height == glowMaskHeight_) return glowMask_;
  // The mark at 1.3 times its size about the frame's centre, blurred: the surface's origin lies
  // at (-glowPadding - 0.15 · width, -glowPadding - 0.15 · height) in frame coordinates.
  const double scaledWidth = width * glowScale;
  const double scaledHeight = height * glowScale;
  const int surfaceWidth = static_cast<int>(std::ceil(scaledWidth)) + 2 * glowPadding;
  const int surfaceHeight = static_cast<int>(std::ceil(scaledHeight)) + 2 * glowPadding;
  glowMask_ = Cairo::ImageSurface::create(Cairo::Surface::Format::A8, surfaceWidth, surfaceHeight);
  {
    auto cr = Cairo::Context::create(glowMask_);
    appendPath(cr, PelkLogoPath{}.path({glowPadding, glowPadding, scaledWidth, scaledHeight}));
    cr->set_source_rgba(0, 0, 0, 1);
    cr->fill();
  }
  glowMask_->flush();
  blurAlpha(glowMask_->get_data(), surfaceWidth, surfaceHeight, glowMask_->get_stride(), glowBlur);
  glowMask_->mark_dirty();
  glowMaskWidth_ = width;
  glowMaskHeight_ = height;
  return glowMask_;
}

void AnimatedPelkLogo::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
  const int width = get_width();
  const int height = get_height();
  const PelkLogoFrame frame = currentFrame();
  drawn_ = frame;
  const Gdk::Rectangle bounds(-static_cast<int>(overflow), -static_cast<int>(overflow),
                              width + 2 * static_cast<int>(overflow), height + 2 * static_cast<int>(overflow));
  drawFrame(snapshot->append_cairo(bounds), width, height, frame);
}

void AnimatedPelkLogo::drawFrame(const Cairo::RefPtr<Cairo::Context>& cr, int width, int height,
                                 const PelkLogoFrame& frame) {
  const ShapeRect rect{0, 0, static_cast<double>(width), static_cast<double>(height)};
  cr->save();
  // The whole stack turns about its centre; positive degrees turn clockwise.
  cr->translate(rect.midX(), rect.midY());
  cr->rotate(frame.rotation * std::numbers::pi / 180);
  cr->translate(-rect.midX(), -rect.midY());

  if (frame.glowOpacity > 0 && width > 0 && height > 0) {
    const auto& mask = glowMask(width, height);
    setColor(cr, BrandColors::logoPrimary(), glowColorOpacity * frame.glowOpacity);
    cr->mask(mask, -glowPadding - width * (glowScale - 1) / 2, -glowPadding - height * (glowScale - 1) / 2);
  }

  for (PelkBlade blade : allPelkBlades) {
    const double progress = frame.progress(blade);
    if (progress <= 0) continue;
    const ShapePoint offset = bladeOffset(blade, progress);
    cr->save();
    cr->translate(offset.x, offset.y);
    appendPath(cr, PelkBladePath{blade}.path(rect));
    setColor(cr, bladeColor(blade), progress);
    cr->fill();
    cr->restore();
  }

  if (frame.glowOpacity > 0) {
    const ShimmerAxis axis = shimmerAxis(rect, frame.shimmerOffset);
    const auto gradient = Cairo::LinearGradient::create(axis.startX, 0, axis.endX, 0);
    gradient->add_color_stop_rgba(0, 1, 1, 1, 0);
    gradient->add_color_stop_rgba(0.35, 1, 1, 1, 0);
    gradient->add_color_stop_rgba(0.48, 1, 1, 1, 0.4);
    gradient->add_color_stop_rgba(0.5, 1, 1, 1, 0.6);
    gradient->add_color_stop_rgba(0.52, 1, 1, 1, 0.4);
    gradient->add_color_stop_rgba(0.65, 1, 1, 1, 0);
    gradient->add_color_stop_rgba(1, 1, 1, 1, 0);
    cr->push_group();
    appendPath(cr, PelkLogoPath{}.path(rect));
    cr->clip();
    cr->set_source(gradient);
    cr->paint();
    cr->pop_group_to_source();
    // cairomm names only the Porter-Duff operators; the blend modes are cairo's own.
    cairo_set_operator(cr->cobj(), CAIRO_OPERATOR_SCREEN);
    cr->paint_with_alpha(clamped(frame.glowOpacity));
    cairo_set_operator(cr->cobj(), CAIRO_OPERATOR_OVER);
  }
  cr->restore();
}

}  // namespace pelk
