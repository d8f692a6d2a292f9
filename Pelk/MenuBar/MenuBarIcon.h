#pragma once

#include <cairomm/surface.h>

#include <string>

namespace pelk {

// The menu-bar label: the application's mark, with two marks of its own: unread shares (a blue
// dot at the top right, the mark white) and a live session with people in it (the mark green).
//
// With neither, the label is the plain mark for the tray host to tint as it tints its other
// icons: the host is given the symbolic icon's name, which it recolours to suit its panel. With
// either, the label keeps the colours drawn here and the host is given the drawn image.
//
// Thread-safety: a value; drawing touches no shared state and runs on any thread.
struct MenuBarIcon {
  bool hasUnread = false;
  bool hasLiveSession = false;

  // The label's side in points, and the mark's inside it.
  static constexpr int size = 18;
  static constexpr int markSize = 16;
  static constexpr int dotSize = 6;
  // The mark as an installed symbolic icon (also the resource the drawing loads).
  static constexpr const char* symbolicIconName = "com.pelk.desktop.MenuBarIcon-symbolic";

  // True when the host should tint the label itself: neither mark is set.
  bool isTemplate() const noexcept { return !hasUnread && !hasLiveSession; }

  // The themed icon the tray host shows: the symbolic mark while a template, else none (the host
  // then shows the drawn image).
  std::string iconName() const;
  std::string toolTipTitle() const;
  std::string toolTipDescription() const;

  // The mark at `pixels` by `pixels`, from the compiled-in resource; null when it cannot be read
  // (the label then holds only what does not need it). Needs no display and no gtkmm set-up.
  // At the label's own sizes (markSize at 1 and 2 pixels per point) it is read from the mark's
  // PNG renderings, so that the tray label drawn at start maps no SVG renderer (librsvg and its
  // dependencies, megabytes of a process that stays up all day); other sizes are drawn from the SVG.
  static Cairo::RefPtr<Cairo::ImageSurface> loadAsset(int pixels);
  // The mark drawn from its SVG at `pixels`, whatever the size: what loadAsset's PNGs must equal.
  static Cairo::RefPtr<Cairo::ImageSurface> drawAsset(int pixels);

  // Draws the label at `scale` pixels per point (size · scale pixels square, ARGB32, transparent
  // background) with `asset`, which may be null, as the mark.
  Cairo::RefPtr<Cairo::ImageSurface> draw(int scale, const Cairo::RefPtr<Cairo::ImageSurface>& asset) const;

  friend bool operator==(const MenuBarIcon&, const MenuBarIcon&) = default;
};

}  // namespace pelk
