#pragma once

#include <gtkmm/widget.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace pelk::test {

// A widget as the window's renderer draws it, for the lead to look at and for checks of single
// pixels. The widget must be on screen (mapped and allocated).
class WidgetSnapshot {
 public:
  explicit WidgetSnapshot(Gtk::Widget& widget);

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

  // Saves it as NAME.png into the build's screenshots folder; returns the file.
  std::filesystem::path save(const std::string& name) const;

 private:
  int width_ = 0;
  int height_ = 0;
  std::vector<std::uint8_t> bgra_;  // premultiplied, rows of width_ · 4 bytes
};

}  // namespace pelk::test
