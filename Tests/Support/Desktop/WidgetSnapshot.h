#pragma once

#include <gtkmm/widget.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace pelk::test {

// A widget as the window's renderer draws it, for people to look at and for checks of single
// pixels. The widget must be shown in a presented window; a widget that has no size or no drawing
// yet is waited for, iterating GLib's default main context for up to five seconds (main thread
// only, not from inside a main-executor job). Throws std::runtime_error when it never gets a size.
class WidgetSnapshot {
 public:
  explicit WidgetSnapshot(Gtk::Widget& widget);

  // False when the widget had not been drawn within the wait: the pixels are then all clear.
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

  // Saves it as NAME.png into the build's screenshots folder; returns the file. Throws
  // std::runtime_error when the file cannot be written.
  std::filesystem::path save(const std::string& name) const;

 private:
  int width_ = 0;
  int height_ = 0;
  bool drawn_ = false;
  std::vector<std::uint8_t> bgra_;  // premultiplied, rows of width_ · 4 bytes
};

}  // namespace pelk::test
