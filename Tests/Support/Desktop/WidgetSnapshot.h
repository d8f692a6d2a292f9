#pragma once

#include <gtkmm/widget.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace pelk::test {

// A widget as the window's renderer draws it, for people to look at and for checks of what the
// picture shows: single pixels, or the pixels of a part of it. The widget must be shown in a
// presented window. The picture is taken after the window's next frame has drawn what changed
// before (waiting up to twenty seconds), and a widget that has no size or no drawing yet is waited
// for up to five seconds more, each wait iterating GLib's default main context (main thread only,
// not from inside a main-executor job). When no frame comes, the test fails and the picture is
// left clear (drawn() is false): an older drawing would pass for the awaited one. Throws
// std::runtime_error when it never gets a size. The widget must outlive the snapshot while
// areaOf() is used.
class WidgetSnapshot {
 public:
  explicit WidgetSnapshot(Gtk::Widget& widget);

  // False when the widget had not been drawn within the wait, or its window drew no frame: the
  // pixels are then all clear.
  bool drawn() const noexcept { return drawn_; }

  int width() const noexcept { return width_; }
  int height() const noexcept { return height_; }

  // Straight (not premultiplied) components from 0 to 255.
  struct Pixel {
    int red = 0;
    int green = 0;
    int blue = 0;
    int alpha = 0;
  };
  Pixel pixel(int x, int y) const;

  // A rectangle of the picture, in its pixels.
  struct Area {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
  };
  // Where `part`, a widget inside the snapshotted one, lies in the picture: its bounds, rounded
  // outwards and cut to the picture. Throws std::runtime_error when they cannot be told (`part`
  // is not inside the snapshotted widget, or not laid out).
  Area areaOf(const Gtk::Widget& part) const;
  // How many pixels of `area` `matches` holds for.
  int count(const Area& area, const std::function<bool(const Pixel&)>& matches) const;

  // Saves it as NAME.png into the build's screenshots folder; returns the file. Throws
  // std::runtime_error when the file cannot be written.
  std::filesystem::path save(const std::string& name) const;

 private:
  const Gtk::Widget* widget_;
  int width_ = 0;
  int height_ = 0;
  bool drawn_ = false;
  std::vector<std::uint8_t> bgra_;  // premultiplied, rows of width_ · 4 bytes
};

}  // namespace pelk::test
