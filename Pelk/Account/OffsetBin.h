#pragma once

#include <gtkmm/widget.h>

namespace pelk {

// Holds one child and draws it moved vertically by an offset without changing the layout
// around it: the welcome screen's groups rise and slide into place while their neighbours stay.
//
// Thread-safety: main thread only (GTK).
class OffsetBin : public Gtk::Widget {
 public:
  OffsetBin();
  ~OffsetBin() override;

  // The bin takes `child` as its only child (managed children are destroyed with the bin).
  void setChild(Gtk::Widget& child);
  void setOffsetY(double offsetY);
  double offsetY() const noexcept { return offsetY_; }

 protected:
  Gtk::SizeRequestMode get_request_mode_vfunc() const override;
  void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural, int& minimumBaseline,
                     int& naturalBaseline) const override;
  void size_allocate_vfunc(int width, int height, int baseline) override;

 private:
  double offsetY_ = 0;
};

}  // namespace pelk
