#pragma once

#include <gtkmm/widget.h>

namespace pelk {

// Adds or removes one style class, leaving the widget alone when it already matches (a change
// restyles the widget and its children).
inline void setCssClass(Gtk::Widget& widget, const char* name, bool on) {
  if (on == widget.has_css_class(name)) return;
  if (on) {
    widget.add_css_class(name);
  } else {
    widget.remove_css_class(name);
  }
}

}  // namespace pelk
