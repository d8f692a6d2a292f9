#include "Pelk/Account/OffsetBin.h"

#include <gtk/gtk.h>

namespace pelk {

namespace {

// The child as GTK holds it: a member child's C++ object may be gone before the bin's.
GtkWidget* childOf(const Gtk::Widget& bin) { return gtk_widget_get_first_child(GTK_WIDGET(bin.gobj())); }

}  // namespace

OffsetBin::OffsetBin() = default;

OffsetBin::~OffsetBin() {
  while (GtkWidget* child = childOf(*this)) gtk_widget_unparent(child);
}

void OffsetBin::setChild(Gtk::Widget& child) {
  while (GtkWidget* old = childOf(*this)) gtk_widget_unparent(old);
  child.set_parent(*this);
}

void OffsetBin::setOffsetY(double offsetY) {
  if (offsetY == offsetY_) return;
  offsetY_ = offsetY;
  queue_allocate();
}

Gtk::SizeRequestMode OffsetBin::get_request_mode_vfunc() const {
  GtkWidget* child = childOf(*this);
  return child ? static_cast<Gtk::SizeRequestMode>(gtk_widget_get_request_mode(child))
               : Gtk::SizeRequestMode::CONSTANT_SIZE;
}

void OffsetBin::measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural,
                              int& minimumBaseline, int& naturalBaseline) const {
  minimum = natural = 0;
  minimumBaseline = naturalBaseline = -1;
  GtkWidget* child = childOf(*this);
  if (child && gtk_widget_get_visible(child)) {
    gtk_widget_measure(child, static_cast<GtkOrientation>(orientation), forSize, &minimum, &natural,
                       &minimumBaseline, &naturalBaseline);
  }
}

void OffsetBin::size_allocate_vfunc(int width, int height, int baseline) {
  GtkWidget* child = childOf(*this);
  if (!child || !gtk_widget_get_visible(child)) return;
  // gtkmm has no allocation with a transform; the transform is handed over to GTK.
  const graphene_point_t offset{0.f, static_cast<float>(offsetY_)};
  gtk_widget_allocate(child, width, height, baseline, gsk_transform_translate(nullptr, &offset));
}

}  // namespace pelk
