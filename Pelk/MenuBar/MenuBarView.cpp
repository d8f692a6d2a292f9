#include "Pelk/MenuBar/MenuBarView.h"

namespace pelk {

MenuBarView::MenuBarView(MenuBarViewModel& viewModel)
    : Gtk::Box(Gtk::Orientation::VERTICAL), viewModel_(viewModel) {
  set_name("menu-bar-view");
  set_size_request(width, 120);
}

}  // namespace pelk
